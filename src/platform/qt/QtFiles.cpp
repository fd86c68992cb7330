// The Linux platform's facts about files and folders.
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

std::error_code QtPlatform::WriteAccess(const std::filesystem::path& path) {
  // The effective ids and the file's ACL, as an open for writing would be judged; root passes,
  // as it would there.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
  return {errno, std::generic_category()};
}

bool QtPlatform::IsLink(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

}  // namespace framework::backend
