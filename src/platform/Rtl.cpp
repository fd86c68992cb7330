#include "platform/Rtl.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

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

fs::path TemporaryNameBeside(const fs::path& path) {
  static std::mt19937_64 random{std::random_device{}()};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(random()));
  // Built as a path, not through a narrow string, which on Windows would go through the ANSI
  // code page and lose names outside it.
  fs::path name(".");
  name += path.filename();
  name += suffix;
  return path.parent_path() / name;
}

std::string Reason(const std::error_code& error) { return error.message(); }

}  // namespace

void WriteFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const fs::path temporary = TemporaryNameBeside(path);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      const std::error_code error(errno, std::generic_category());
      throw Exception("Cannot create \"" + path.string() + "\": " + Reason(error));
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      const std::error_code error(errno, std::generic_category());
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw Exception("Cannot write \"" + path.string() + "\": " + Reason(error));
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw Exception("Cannot replace \"" + path.string() + "\": " + Reason(error));
  }
}

namespace {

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
  std::error_code error;
  for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
    const fs::path target = to / entry->path().filename();
    if (entry->is_directory(error)) {
      // Descend only into a folder that exists or could be made.
      fs::create_directory(target, error);
      if (!error && fs::is_directory(target, error)) CopyFolder(entry->path(), target);
      error.clear();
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
