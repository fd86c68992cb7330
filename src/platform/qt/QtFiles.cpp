// The Linux platform's files: where the program and the user's application data are, and the
// file calls.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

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
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      out.close();
    }
    return out ? FileOutcome{} : Outcome({errno, std::generic_category()});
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
    return Outcome(error);
  }

  void Remove(const fs::path& path) override {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

}  // namespace framework::backend
