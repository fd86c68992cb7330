#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "rtl/Outcome.h"

// The file calls under the run-time library's file routines (the snapshot files, the start-up
// copy): each platform makes its own (src/posix, src/win32). On Windows they are
// Win32 calls on long-path-safe names, since the C++ library's file calls there go through the
// C run time, which refuses those names.
namespace rtl {

enum class FileKind { Missing, File, Folder, Other };

// What a copy of a file gives back: its outcome, and whether it was the target's folder that
// refused the new file (read-only, full, not the user's), which its other files would meet as well.
struct FileCopy {
  Outcome outcome;
  bool folderRefused = false;
};

// A folder that the system names for a purpose, or why it names none.
struct FolderLookup {
  std::filesystem::path folder;
  std::string failure;  // when `folder` is empty
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // What `path` is, links followed; Missing also for a link that leads nowhere.
  virtual FileKind KindOf(const std::filesystem::path& path) = 0;
  // Whether `path` is a symbolic link (or a junction) rather than what it points to.
  virtual bool IsLink(const std::filesystem::path& path) = 0;
  // Why the running user may not write the existing file `path` in place, as the system itself
  // would decide it; no error when it may or when there is no such file.
  virtual std::error_code WriteAccess(const std::filesystem::path& path) = 0;
  // The entries of `folder` (`folder` / name), without "." and "..", into `entries`; those read
  // before a failure are kept.
  virtual Outcome ReadEntries(const std::filesystem::path& folder,
                              std::vector<std::filesystem::path>& entries) = 0;

  // Makes the folder `path` in a folder that exists; done also when it is a folder already.
  virtual Outcome CreateFolder(const std::filesystem::path& path) = 0;
  // Creates `path`, or empties it, and writes `bytes` into it; they are on the disk when it is done.
  virtual Outcome WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) = 0;
  // Copies the file `from` to `to`, which may not exist yet, with its permission bits. A failure
  // leaves whatever part of `to` was written, for the caller to remove.
  virtual FileCopy CopyNewFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Renames `from` to `to` in the same folder, replacing a file there, whose permission bits
  // the new one takes over; the new name is on the disk when it is done, where the file system
  // can be asked to store it.
  virtual Outcome Replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes the file `path`; a file that cannot be removed is left.
  virtual void Remove(const std::filesystem::path& path) = 0;
};

}  // namespace rtl
