// The Linux platform's files: where the program and the user's application data are, and the
// file calls.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/qt/QtPlatform.h"

namespace framework::backend {

std::filesystem::path QtPlatform::ExecutableFolder() {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : executable.parent_path();
}

std::filesystem::path QtPlatform::ApplicationDataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local/share";
  return {};
}

namespace {

namespace fs = std::filesystem;

FileOutcome Outcome(const std::error_code& error) {
  return error ? FileOutcome::Failed(error.message()) : FileOutcome{};
}

std::string Reason(int error) { return std::generic_category().message(error); }

FileOutcome WriteAll(int file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return FileOutcome::Failed(Reason(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// A rename is a change of its folder, which reaches the disk on its own schedule: until then a
// power cut can bring the old entry back. Either way the file under the name stays whole, so a
// folder that cannot be flushed at all is no failure: one we may write but not read (opening it
// is refused), or a file system without the operation (EINVAL, ENOTSUP) or without writes (EROFS,
// not reached after a rename). An error of the disk itself is told: the new file may not last.
FileOutcome FlushFolderOf(const fs::path& path) {
  // A bare name is in the working folder.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened == -1) return {};
  const int flushed = ::fsync(opened) == 0 ? 0 : errno;
  ::close(opened);
  if (flushed == 0 || flushed == EINVAL || flushed == ENOTSUP || flushed == EROFS) return {};
  return FileOutcome::Failed("the new file is in place, but its folder could not be flushed to the disk, so a power "
                             "cut may bring back the old one: " + Reason(flushed));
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

  std::vector<fs::path> Entries(const fs::path& folder) override {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
      entries.push_back(entry->path());
    return entries;
  }

  FileOutcome CreateFolder(const fs::path& path) override {
    std::error_code error;
    fs::create_directory(path, error);
    return Outcome(error);
  }

  FileOutcome WriteNewFile(const fs::path& path, std::span<const std::uint8_t> bytes) override {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file == -1) return FileOutcome::Failed(Reason(errno));
    FileOutcome outcome = WriteAll(file, bytes);
    // On the disk before the caller renames it over the old file: otherwise a power cut can leave
    // the name with the new file's entry but not its bytes.
    if (outcome.Done() && ::fsync(file) != 0) outcome = FileOutcome::Failed("cannot flush it to the disk: " + Reason(errno));
    if (::close(file) != 0 && outcome.Done()) outcome = FileOutcome::Failed(Reason(errno));
    return outcome;
  }

  FileOutcome CopyNewFile(const fs::path& from, const fs::path& to) override {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::none, error);
    return Outcome(error);
  }

  FileOutcome Replace(const fs::path& from, const fs::path& to) override {
    // The rename makes a new file: what the user set on the old one is carried over by hand.
    std::error_code error;
    if (const fs::file_status old = fs::status(to, error); fs::is_regular_file(old)) {
      fs::permissions(from, old.permissions() & fs::perms::all, error);
      if (error) return FileOutcome::Failed("cannot keep its permissions: " + error.message());
    }
    fs::rename(from, to, error);
    if (error) return Outcome(error);
    return FlushFolderOf(to);
  }

  void Remove(const fs::path& path) override {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace framework::backend
