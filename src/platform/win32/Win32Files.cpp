// The Windows platform's files: where the program and the user's application data are, and what
// the system lets the program do with a file.
#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include "platform/win32/Win32Support.h"

namespace framework::backend {

namespace {

// Frees the memory of a shell call's result.
struct CoTaskMemory {
  wchar_t* text = nullptr;
  CoTaskMemory() = default;
  CoTaskMemory(const CoTaskMemory&) = delete;
  CoTaskMemory& operator=(const CoTaskMemory&) = delete;
  ~CoTaskMemory() { ::CoTaskMemFree(text); }
};

}  // namespace

std::filesystem::path Win32Platform::ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

std::filesystem::path Win32Platform::ApplicationDataFolder() {
  CoTaskMemory folder;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder.text)) || !folder.text) return {};
  return std::filesystem::path(folder.text);
}

std::error_code Win32Platform::WriteAccess(const std::filesystem::path& path) {
  // Windows refuses to rename over a read-only file, but Wine does it: asked here, both keep it.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    return std::make_error_code(std::errc::permission_denied);
  return {};
}

bool Win32Platform::IsLink(const std::filesystem::path& path) {
  // The standard library here sees through links. Symbolic links and junctions are reparse
  // points whose tag is a name surrogate; Wine shows a Unix link to a folder as a reparse point
  // without a tag. Other reparse points (cloud and deduplicated files) hold their own data.
  WIN32_FIND_DATAW found;
  const HANDLE first = ::FindFirstFileW(path.c_str(), &found);
  if (first == INVALID_HANDLE_VALUE) return false;
  const win32::FileSearch search(first);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0));
}

}  // namespace framework::backend
