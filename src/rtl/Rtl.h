#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// The run-time library's one header for the rest of the program: its parts come with it.
#include "rtl/FileSystem.h"
#include "rtl/Outcome.h"
#include "rtl/Property.h"
#include "rtl/Say.h"
#include "rtl/ScopeExit.h"

// The run-time library's share: streams, number-to-text conversion, file writing and the
// start-up file copy.
namespace rtl {

// An error whose message says what failed and why; shown by the application's error dialog.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The silent error: it ends what the program was doing, a tick say, and the application shows no
// dialog for it.
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

[[noreturn]] inline void Abort() { throw EAbort(); }

class TMemoryStream {
 public:
  TMemoryStream() = default;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  void Write(std::span<const std::uint8_t> bytes);
  // Reads up to `count` bytes from the position on; returns what it read.
  std::span<const std::uint8_t> Read(std::size_t count);
  std::span<const std::uint8_t> Remaining() const;

  std::size_t Size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& Memory() const { return bytes_; }

  std::size_t GetPosition() const { return position_; }
  void SetPosition(std::size_t position);
  rtl::Property<TMemoryStream, std::size_t, &TMemoryStream::GetPosition, &TMemoryStream::SetPosition>
      Position{*this};

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

// General format: up to 15 significant digits, no trailing zeros ("523", "-1280", "0.5", "1E20").
std::string FloatToStr(double value);

// The file routines work through `files`, the platform's file calls.

// Replaces `path` by `bytes` through a temporary file in the same folder and a rename, so that
// the file is always either the old one or the new one, whole. The new file keeps the old one's
// permission bits; a file the user may not write is not replaced ("... the file is read-only").
// Throws rtl::Exception naming the file and the system's reason; leaves no temporary file behind.
void WriteFileAtomically(FileSystem& files, const std::filesystem::path& path,
                         std::span<const std::uint8_t> bytes);

// Copies every file below `from` into `to`, recursing into sub-folders; never overwrites a file
// that exists. A linked file is copied as the file it points to; a linked folder is not entered
// and a link that leads nowhere is left out, each with a line on stderr. Each file goes through
// a temporary name (ending in ".lupinara-partial") and a rename, so an interrupted copy leaves
// no half-written file under the real name; such leftovers in the folders it walks are removed
// first. Does nothing when `from` is not a folder.
// Every failure is one line on stderr with the system's reason: a folder that cannot be made,
// one that refuses new files (said once, its other files not tried), a file that cannot be copied
// (the others still are), an entry that is neither file nor folder. A file with holes is copied
// with its holes where the system can tell them.
void CopyStartupFiles(FileSystem& files, const std::filesystem::path& from, const std::filesystem::path& to);
// The same into the folder looked up; when there is none, one line says why.
void CopyStartupFiles(FileSystem& files, const std::filesystem::path& from, const FolderLookup& to);

}  // namespace rtl
