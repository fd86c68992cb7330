#include "rtl/Rtl.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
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
  // The pointer's coordinates, two a tick, are whole numbers: below 10^15 the general format
  // writes them as integers, which an integer conversion does several times faster. Minus zero
  // keeps its sign there, so it takes the general way.
  if (std::abs(value) < 1e15 && value == std::trunc(value) && !(value == 0 && std::signbit(value))) {
    const auto result = std::to_chars(text.data(), text.data() + text.size(), static_cast<long long>(value));
    return std::string(text.data(), result.ptr);
  }
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, 15);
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
  std::snprintf(suffix, sizeof suffix, ".%016llx%s", static_cast<unsigned long long>(random()),
                kPartialSuffix);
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

void WriteFileAtomically(FileSystem& files, const fs::path& path, std::span<const std::uint8_t> bytes) {
  // A file the user may not write is kept, as writing it in place would be refused.
  if (files.KindOf(path) == FileKind::File) {
    if (const std::error_code denied = files.WriteAccess(path))
      throw Exception("Cannot replace \"" + Utf8(path) + "\": the file is read-only (" + Reason(denied) +
                      ")");
  }
  const fs::path temporary = TemporaryNameBeside(path);
  bool renamed = false;
  const AtScopeExit removeTemporary([&] {
    if (!renamed) files.Remove(temporary);
  });
  if (const Outcome written = files.WriteNewFile(temporary, bytes); !written.Done())
    throw Exception("Cannot write \"" + Utf8(path) + "\": " + written.failure);
  if (const Outcome replaced = files.Replace(temporary, path); !replaced.Done())
    throw Exception("Cannot replace \"" + Utf8(path) + "\": " + replaced.failure);
  renamed = true;
}

namespace {

// One line for each entry of the StartUp folder that is left out, so that a missing file can
// be explained.
void ReportSkipped(const fs::path& path, const char* why) {
  rtl::Say("start-up copy: \"" + Utf8(path) + "\" " + why);
}

void ReportFailure(const std::string& what, const fs::path& path, const std::string& reason) {
  rtl::Say("start-up copy: " + what + " \"" + Utf8(path) + "\": " + reason);
}

enum class Copied { Done, Failed, FolderRefused };

// One start-up copy, through the platform's file calls.
class StartupCopy {
 public:
  explicit StartupCopy(FileSystem& files) : files_(files) {}

  void CopyFolder(const fs::path& from, const fs::path& to) {
    RemovePartialCopies(to);
    for (const fs::path& entry : EntriesInOrder(from)) {
      const fs::path target = to / entry.filename();
      const FileKind kind = files_.KindOf(entry);
      Copied copied = Copied::Done;
      if (files_.IsLink(entry)) {
        // A linked folder is never entered: a link to a parent would make the copy endless, and
        // one to a folder elsewhere would copy whatever it holds. A linked file is copied as the
        // file it points to.
        if (kind == FileKind::File) {
          copied = CopyFileWithoutOverwriting(entry, target);
        } else if (kind == FileKind::Folder) {
          ReportSkipped(entry, "is a link to a folder: not entered");
        } else if (kind == FileKind::Missing) {
          ReportSkipped(entry, "is a link that leads nowhere: skipped");
        } else {
          ReportSkipped(entry, "is a link to something other than a file: skipped");
        }
      } else if (kind == FileKind::Folder) {
        // Descend only into a folder that exists or could be made. Where nothing has its name, the
        // folder it goes into refused it, as it would the rest.
        const Outcome made = files_.CreateFolder(target);
        if (made.Done() && files_.KindOf(target) == FileKind::Folder) {
          CopyFolder(entry, target);
        } else if (!made.Done() && !Taken(target)) {
          ReportFailure("cannot write into the folder", to, made.failure);
          return;
        } else {
          ReportCannotMakeFolder(target, made);
        }
      } else if (kind == FileKind::File) {
        copied = CopyFileWithoutOverwriting(entry, target);
      } else if (kind == FileKind::Other) {
        // Reading a named pipe would wait for a writer, a device would never end.
        ReportSkipped(entry, "is not a file or a folder (a pipe, a socket or a device): skipped");
      }
      // Said once: the folder's other files and sub-folders would meet the same refusal.
      if (copied == Copied::FolderRefused) return;
    }
  }

  // `folder` and the folders above it that are missing; says which one could not be made, and why.
  bool CreateFolders(const fs::path& folder) {
    if (files_.KindOf(folder) == FileKind::Folder) return true;
    // A root, or a name without a folder (in the working folder), has none above it to make.
    const fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder && !CreateFolders(parent)) return false;
    const Outcome made = files_.CreateFolder(folder);
    if (made.Done() && files_.KindOf(folder) == FileKind::Folder) return true;
    ReportCannotMakeFolder(folder, made);
    return false;
  }

 private:
  // Something is there, if only a link that leads nowhere.
  bool Taken(const fs::path& path) { return files_.KindOf(path) != FileKind::Missing || files_.IsLink(path); }

  void RemovePartialCopies(const fs::path& folder) {
    // A folder we may not list is left as it is: what it holds is not ours to judge.
    std::vector<fs::path> entries;
    files_.ReadEntries(folder, entries);
    for (const fs::path& entry : entries) {
      if (IsPartialCopy(entry.filename()) && !files_.IsLink(entry) && files_.KindOf(entry) == FileKind::File)
        files_.Remove(entry);
    }
  }

  Copied CopyFileWithoutOverwriting(const fs::path& from, const fs::path& to) {
    if (Taken(to)) return Copied::Done;
    const fs::path temporary = TemporaryNameBeside(to);
    if (const FileCopy copied = files_.CopyNewFile(from, temporary); !copied.outcome.Done()) {
      files_.Remove(temporary);
      if (copied.folderRefused) {
        ReportFailure("cannot write into the folder", to.parent_path(), copied.outcome.failure);
        return Copied::FolderRefused;
      }
      ReportFailure("cannot copy", from, copied.outcome.failure);
      return Copied::Failed;
    }
    // A file that appeared meanwhile still wins: link-and-unlink would be exact, but a rename
    // after a fresh check keeps this portable and the window tiny.
    if (Taken(to)) {
      files_.Remove(temporary);
      return Copied::Done;
    }
    if (const Outcome renamed = files_.Replace(temporary, to); !renamed.Done()) {
      files_.Remove(temporary);
      ReportFailure("cannot copy", from, renamed.failure);
      return Copied::Failed;
    }
    return Copied::Done;
  }

  void ReportCannotMakeFolder(const fs::path& path, const Outcome& made) {
    std::string reason = made.Done() ? "something else has that name" : made.failure;
    if (files_.KindOf(path) == FileKind::File) reason += " (a file has that name)";
    ReportFailure("cannot make the folder", path, reason);
  }

  // The entries of `folder`, the files first and each kind by name, so that the copy and what it
  // says go in the same order every time.
  std::vector<fs::path> EntriesInOrder(const fs::path& folder) {
    std::vector<fs::path> entries;
    if (const Outcome read = files_.ReadEntries(folder, entries); !read.Done())
      ReportFailure("cannot read the folder", folder, read.failure);
    std::stable_sort(entries.begin(), entries.end());
    std::stable_partition(entries.begin(), entries.end(),
                          [this](const fs::path& entry) { return files_.KindOf(entry) != FileKind::Folder; });
    return entries;
  }

  FileSystem& files_;
};

}  // namespace

void CopyStartupFiles(FileSystem& files, const fs::path& from, const fs::path& to) {
  StartupCopy copy(files);
  if (files.KindOf(from) != FileKind::Folder || !copy.CreateFolders(to)) return;
  copy.CopyFolder(from, to);
}

void CopyStartupFiles(FileSystem& files, const fs::path& from, const FolderLookup& to) {
  if (files.KindOf(from) != FileKind::Folder) return;
  if (to.folder.empty()) {
    rtl::Say("start-up copy: the files in \"" + Utf8(from) +
             "\" are not copied: there is no folder for application data (" + to.failure + ")");
    return;
  }
  CopyStartupFiles(files, from, to.folder);
}

}  // namespace rtl
