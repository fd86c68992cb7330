#include "platform/Rtl.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/Backend.h"
#include "platform/ScopeExit.h"

namespace rtl {

namespace fs = std::filesystem;

void TMemoryStream::Write(std::span<const std::uint8_t> bytes) {
  const std::size_t end = position_ + bytes.size();
  if (end > bytes_.size()) bytes_.resize(end);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ = end;
}

std::span<const std::uint8_t> TMemoryStream::Read(std::size_t count) {
  const std::size_t available = bytes_.size() - position_;
  const std::span<const std::uint8_t> read(bytes_.data() + position_, std::min(count, available));
  position_ += read.size();
  return read;
}

std::span<const std::uint8_t> TMemoryStream::Remaining() const {
  return {bytes_.data() + position_, bytes_.size() - position_};
}

void TMemoryStream::SetPosition(std::size_t position) { position_ = std::min(position, bytes_.size()); }

std::string FloatToStr(double value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                    std::chars_format::general, 15);
  std::string out(text.data(), result.ptr);
  // Exponents read "1E20" and "1E-5", as the general format writes them.
  if (const auto e = out.find('e'); e != std::string::npos) {
    std::string exponent = out.substr(e + 1);
    if (exponent[0] == '+') exponent.erase(0, 1);
    const bool negative = exponent[0] == '-';
    if (negative) exponent.erase(0, 1);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    out = out.substr(0, e) + (negative ? "E-" : "E") + exponent;
  }
  return out;
}

namespace {

// The temporary files of ours end in this, so that a start-up copy ended half-way (the process
// killed) leaves something the next start can recognise and remove.
constexpr const char* kPartialSuffix = ".lupinara-partial";

fs::path TemporaryNameBeside(const fs::path& path) {
  static std::mt19937_64 random{std::random_device{}()};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".%016llx%s", static_cast<unsigned long long>(random()), kPartialSuffix);
  // Built as a path, not through a narrow string, which on Windows would go through the ANSI
  // code page and lose names outside it.
  fs::path name(".");
  name += path.filename();
  name += suffix;
  return path.parent_path() / name;
}

bool IsPartialCopy(const fs::path& name) {
  static const fs::path::string_type suffix = fs::path(kPartialSuffix).native();
  const fs::path::string_type& text = name.native();
  return text.size() > suffix.size() + 1 && text.front() == '.' && text.ends_with(suffix);
}

std::string Reason(const std::error_code& error) { return error.message(); }

// For messages: path::string() would go through the ANSI code page on Windows, and throw for a
// name outside it.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

}  // namespace

void WriteFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  // The rename makes a new file: what the user set on the old one is carried over by hand. A
  // file the user may not write is kept, as writing it in place would be refused.
  std::error_code error;
  const fs::file_status old = fs::status(path, error);
  const bool replacing = fs::is_regular_file(old);
  if (replacing) {
    if (const std::error_code denied = framework::backend::CurrentPlatform().WriteAccess(path))
      throw Exception("Cannot replace \"" + Utf8(path) + "\": the file is read-only (" + Reason(denied) + ")");
  }
  const fs::path temporary = TemporaryNameBeside(path);
  bool renamed = false;
  const AtScopeExit removeTemporary([&] {
    std::error_code ignored;
    if (!renamed) fs::remove(temporary, ignored);
  });
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      const std::error_code cause(errno, std::generic_category());
      throw Exception("Cannot create \"" + Utf8(path) + "\": " + Reason(cause));
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      const std::error_code cause(errno, std::generic_category());
      throw Exception("Cannot write \"" + Utf8(path) + "\": " + Reason(cause));
    }
  }
  if (replacing) {
    fs::permissions(temporary, old.permissions() & fs::perms::all, error);
    if (error) throw Exception("Cannot keep the permissions of \"" + Utf8(path) + "\": " + Reason(error));
  }
  fs::rename(temporary, path, error);
  if (error) throw Exception("Cannot replace \"" + Utf8(path) + "\": " + Reason(error));
  renamed = true;
}

namespace {

// One line for each entry of the StartUp folder that is left out, so that a missing file can
// be explained.
void ReportSkipped(const fs::path& path, const char* why) {
  std::fprintf(stderr, "lupinara: start-up copy: \"%s\" %s\n", Utf8(path).c_str(), why);
}

void RemovePartialCopies(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code ignored;
    if (IsPartialCopy(entry->path().filename()) && entry->is_regular_file(ignored) && !entry->is_symlink(ignored))
      fs::remove(entry->path(), ignored);
  }
}

void CopyFileWithoutOverwriting(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(to, error))) return;
  const fs::path temporary = TemporaryNameBeside(to);
  if (!fs::copy_file(from, temporary, fs::copy_options::none, error)) {
    fs::remove(temporary, error);
    return;
  }
  // A file that appeared meanwhile still wins: link-and-unlink would be exact, but a rename
  // after a fresh check keeps this portable and the window tiny.
  if (fs::exists(fs::symlink_status(to, error))) {
    fs::remove(temporary, error);
    return;
  }
  fs::rename(temporary, to, error);
  if (error) fs::remove(temporary, error);
}

void CopyFolder(const fs::path& from, const fs::path& to) {
  RemovePartialCopies(to);
  std::error_code error;
  for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
    const fs::path target = to / entry->path().filename();
    if (framework::backend::CurrentPlatform().IsLink(entry->path())) {
      // A linked folder is never entered: a link to a parent would make the copy endless, and
      // one to a folder elsewhere would copy whatever it holds. A linked file is copied as the
      // file it points to.
      const fs::file_status linked = fs::status(entry->path(), error);
      if (fs::is_regular_file(linked)) {
        CopyFileWithoutOverwriting(entry->path(), target);
      } else if (fs::is_directory(linked)) {
        ReportSkipped(entry->path(), "is a link to a folder: not entered");
      } else if (!fs::exists(linked)) {
        ReportSkipped(entry->path(), "is a link that leads nowhere: skipped");
      } else {
        ReportSkipped(entry->path(), "is a link to something other than a file: skipped");
      }
    } else if (entry->is_directory(error)) {
      // Descend only into a folder that exists or could be made.
      fs::create_directory(target, error);
      if (!error && fs::is_directory(target, error)) CopyFolder(entry->path(), target);
    } else if (entry->is_regular_file(error)) {
      CopyFileWithoutOverwriting(entry->path(), target);
    }
    error.clear();
  }
}

}  // namespace

void CopyStartupFiles(const fs::path& from, const fs::path& to) {
  std::error_code error;
  if (!fs::is_directory(from, error)) return;
  fs::create_directories(to, error);
  if (!fs::is_directory(to, error)) return;
  CopyFolder(from, to);
}

}  // namespace rtl
