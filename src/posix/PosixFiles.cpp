// The file calls on Linux, and the folders the program is told about there: the C++ library's
// file calls, and POSIX (with Linux's copy_file_range) for what they cannot tell.
#include "posix/PosixFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "rtl/Rtl.h"

namespace posix {

using rtl::FileCopy;
using rtl::FileKind;
using rtl::FileSystem;
using rtl::FolderLookup;
using rtl::Outcome;

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : executable.parent_path();
}

FolderLookup ApplicationDataFolder() {
  // A relative XDG_DATA_HOME is to be ignored, as the XDG base directories have it.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return {data, {}};
  if (const char* home = std::getenv("HOME"); home && *home)
    return {std::filesystem::path(home) / ".local/share", {}};
  return {{},
          data && *data ? "XDG_DATA_HOME is not an absolute path and HOME is not set"
                        : "neither XDG_DATA_HOME nor HOME is set"};
}

namespace {

namespace fs = std::filesystem;

Outcome OutcomeOf(const std::error_code& error) {
  return error ? Outcome::Failed(error.message()) : Outcome{};
}

std::string Reason(int error) { return std::generic_category().message(error); }

Outcome WriteAll(int file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Outcome::Failed(Reason(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// A rename is a change of its folder, which reaches the disk on its own schedule: until then a
// power cut can bring the old entry back. Either way the file under the name stays whole, so a
// folder that cannot be flushed at all is no failure: one we may write but not read (opening it
// is refused), or a file system without the operation (EINVAL, ENOTSUP) or without writes (EROFS,
// not reached after a rename). An error of the disk itself is told: the new file may not last.
Outcome FlushFolderOf(const fs::path& path) {
  // A bare name is in the working folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened == -1) return {};
  const int flushed = ::fsync(opened) == 0 ? 0 : errno;
  ::close(opened);
  if (flushed == 0 || flushed == EINVAL || flushed == ENOTSUP || flushed == EROFS) return {};
  return Outcome::Failed(
      "the new file is in place, but its folder could not be flushed to the disk, so a "
      "power cut may bring back the old one: " +
      Reason(flushed));
}

// Whether a failure to create a file is the folder's (no room, no writing there), not the name's.
bool FolderRefuses(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT ||
         error == ENOENT || error == ENOTDIR;
}

// The most that one copy_file_range moves (MAX_RW_COUNT, 2 GiB less a page).
constexpr std::size_t kLargestPiece = 0x7ffff000;
// The buffer of a copy through read and write: larger pieces gain nothing once the system calls
// cost little beside the moving of the bytes.
constexpr std::size_t kCopyBuffer = std::size_t{8} << 20;

// Copies the bytes [at, end) of `from` to the same place in `to` through a buffer. Gives the errno
// of a failure, or 0; `at` is where it stopped, before `end` when the file ended sooner.
int CopyThroughBuffer(int from, int to, off_t& at, off_t end, std::vector<char>& buffer) {
  if (buffer.empty()) buffer.resize(std::min<std::size_t>(kCopyBuffer, static_cast<std::size_t>(end - at)));
  while (at < end) {
    const std::size_t wanted = std::min<std::size_t>(buffer.size(), static_cast<std::size_t>(end - at));
    const ssize_t read = ::pread(from, buffer.data(), wanted, at);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return errno;
    if (read == 0) return 0;
    for (ssize_t written = 0; written < read;) {
      const ssize_t now =
          ::pwrite(to, buffer.data() + written, static_cast<std::size_t>(read - written), at + written);
      if (now < 0 && errno == EINTR) continue;
      if (now < 0) return errno;
      written += now;
    }
    at += read;
  }
  return 0;
}

// Copies the bytes [at, end) of `from` to the same place in `to` within the kernel, in the largest
// pieces it takes; where it cannot (file systems or kernels without copy_file_range), through a
// buffer. Gives the errno of a failure, or 0; `at` as above.
int CopyRange(int from, int to, off_t& at, off_t end, bool& kernelCopies, std::vector<char>& buffer) {
  while (kernelCopies && at < end) {
    loff_t in = at, out = at;
    const std::size_t piece = std::min<std::size_t>(kLargestPiece, static_cast<std::size_t>(end - at));
    const ssize_t copied = ::copy_file_range(from, &in, to, &out, piece, 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                       errno == EPERM || errno == ETXTBSY)) {
      kernelCopies = false;
      break;
    }
    if (copied < 0) return errno;
    if (copied == 0) return 0;
    at += copied;
  }
  return CopyThroughBuffer(from, to, at, end, buffer);
}

// Copies the content of `from` into the empty file `to`: only the data, the holes between left as
// holes (a disk image of 2 GiB with 1 MiB in it takes 1 MiB again, and no time to fill). Where the
// file system cannot tell data from holes, all of it counts as data.
int CopyContent(int from, int to, off_t size) {
  bool kernelCopies = true;
  std::vector<char> buffer;
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole from here on
    off_t hole = data < 0 ? size : ::lseek(from, data, SEEK_HOLE);
    if (data < 0 || hole < 0) data = at, hole = size;
    hole = std::min(hole, size);
    at = data;
    if (const int error = CopyRange(from, to, at, hole, kernelCopies, buffer)) return error;
    if (at < hole) {  // the file is shorter than it was: the copy is too
      size = at;
      break;
    }
  }
  // The hole at the end, if any, and the size of a file that shrank meanwhile.
  return ::ftruncate(to, size) == 0 ? 0 : errno;
}

class PosixFileSystem final : public FileSystem {
 public:
  FileKind KindOf(const fs::path& path) override {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_regular_file(status)) return FileKind::File;
    if (fs::is_directory(status)) return FileKind::Folder;
    return fs::exists(status) ? FileKind::Other : FileKind::Missing;
  }

  bool IsLink(const fs::path& path) override {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
  }

  std::error_code WriteAccess(const fs::path& path) override {
    // The effective ids and the file's ACL, as an open for writing would be judged; root passes,
    // as it would there.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
    return {errno, std::generic_category()};
  }

  Outcome ReadEntries(const fs::path& folder, std::vector<fs::path>& entries) override {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
      entries.push_back(entry->path());
    return OutcomeOf(error);
  }

  Outcome CreateFolder(const fs::path& path) override {
    std::error_code error;
    fs::create_directory(path, error);
    return OutcomeOf(error);
  }

  Outcome WriteNewFile(const fs::path& path, std::span<const std::uint8_t> bytes) override {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file == -1) return Outcome::Failed(Reason(errno));
    Outcome outcome = WriteAll(file, bytes);
    // On the disk before the caller renames it over the old file: otherwise a power cut can leave
    // the name with the new file's entry but not its bytes.
    if (outcome.Done() && ::fsync(file) != 0)
      outcome = Outcome::Failed("cannot flush it to the disk: " + Reason(errno));
    if (::close(file) != 0 && outcome.Done()) outcome = Outcome::Failed(Reason(errno));
    return outcome;
  }

  FileCopy CopyNewFile(const fs::path& from, const fs::path& to) override {
    // Not blocking: a named pipe put in the file's place would wait for a writer for ever.
    const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source == -1) return {Outcome::Failed(Reason(errno))};
    const rtl::AtScopeExit closeSource([&] { ::close(source); });
    struct stat original {};
    if (::fstat(source, &original) != 0) return {Outcome::Failed(Reason(errno))};
    if (!S_ISREG(original.st_mode)) return {Outcome::Failed("it is not a file")};

    const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target == -1) {
      const int error = errno;
      return {Outcome::Failed(Reason(error)), FolderRefuses(error)};
    }
    Outcome outcome;
    if (const int error = CopyContent(source, target, original.st_size))
      outcome = Outcome::Failed(Reason(error));
    else if (::fchmod(target, original.st_mode & 07777) != 0)
      outcome = Outcome::Failed("cannot give the copy the file's permissions: " + Reason(errno));
    if (::close(target) != 0 && outcome.Done()) outcome = Outcome::Failed(Reason(errno));
    return {outcome};
  }

  Outcome Replace(const fs::path& from, const fs::path& to) override {
    // The rename makes a new file: what the user set on the old one is carried over by hand.
    std::error_code error;
    if (const fs::file_status old = fs::status(to, error); fs::is_regular_file(old)) {
      fs::permissions(from, old.permissions() & fs::perms::all, error);
      if (error) return Outcome::Failed("cannot keep its permissions: " + error.message());
    }
    fs::rename(from, to, error);
    if (error) return OutcomeOf(error);
    return FlushFolderOf(to);
  }

  void Remove(const fs::path& path) override {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakeFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace posix
