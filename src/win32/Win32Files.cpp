// The Windows platform's files: where the program and the user's application data are, and the
// file calls, on names of any length.
#include "win32/Win32Platform.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "win32/Win32Support.h"

namespace framework::backend::win32 {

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

rtl::FolderLookup Win32Platform::ApplicationDataFolder() {
  CoTaskMemory folder;
  const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder.text);
  if (FAILED(result) || !folder.text)
    return {{},
            "Windows names no roaming application-data folder: " +
                win32::SystemMessage(static_cast<DWORD>(result))};
  return {std::filesystem::path(folder.text), {}};
}

namespace {

namespace fs = std::filesystem;
using rtl::FileCopy;
using rtl::FileKind;
using rtl::FileSystem;

// `path` in the form that every file call takes at any length: absolute, with the prefix that
// turns off the system's name parsing ("\\?\C:\...", "\\?\UNC\server\share\..."). Without it
// Windows stops at MAX_PATH (260 characters) unless the manifest declares longPathAware and the
// machine's LongPathsEnabled switch is on; Wine does not lift the limit at all. The prefix also
// turns off the clean-up of "..", "/" and trailing dots, which GetFullPathNameW does first.
std::wstring LongPathForm(const fs::path& path) {
  const std::wstring& name = path.native();
  if (name.starts_with(LR"(\\?\)") || name.starts_with(LR"(\\.\)")) return name;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return name;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // the size it needs, with the terminating null
  }
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return LR"(\\?\)" + full;
  return full;
}

rtl::Outcome LastError() { return rtl::Outcome::Failed(win32::SystemMessage(::GetLastError())); }

// Another program that holds the file open without FILE_SHARE_DELETE (an image viewer, a virus
// scanner, a cloud client) makes Windows refuse to replace it, mostly for a moment only: a few
// tries, 150 ms in all, before the refusal is shown.
constexpr DWORD kReplaceRetryWaits[] = {10, 20, 40, 80};

bool MayBeHeldByAnother(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

class Win32FileSystem final : public FileSystem {
 public:
  FileKind KindOf(const fs::path& path) override {
    const std::wstring name = LongPathForm(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return KindFromAttributes(attributes);
    // A link: what it leads to, seen through a handle, which follows it.
    const HANDLE opened =
        ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return FileKind::Missing;
    const win32::KernelHandle target(opened);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(target.Get(), &information)) return FileKind::Missing;
    return KindFromAttributes(information.dwFileAttributes);
  }

  bool IsLink(const fs::path& path) override {
    // Symbolic links and junctions are reparse points whose tag is a name surrogate; Wine shows
    // a Unix link to a folder as a reparse point without a tag. Other reparse points (cloud and
    // deduplicated files) hold their own data.
    WIN32_FIND_DATAW found;
    const HANDLE first = ::FindFirstFileW(LongPathForm(path).c_str(), &found);
    if (first == INVALID_HANDLE_VALUE) return false;
    const win32::FileSearch search(first);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0));
  }

  std::error_code WriteAccess(const fs::path& path) override {
    // Windows refuses to rename over a read-only file, but Wine does it: asked here, both keep it.
    const DWORD attributes = ::GetFileAttributesW(LongPathForm(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      return std::make_error_code(std::errc::permission_denied);
    return {};
  }

  rtl::Outcome ReadEntries(const fs::path& folder, std::vector<fs::path>& entries) override {
    std::wstring pattern = LongPathForm(folder);
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE first = ::FindFirstFileW(pattern.c_str(), &found);
    if (first == INVALID_HANDLE_VALUE) {
      // A drive's root has no "." and "..": empty, it has nothing to find.
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return {};
      return rtl::Outcome::Failed(win32::SystemMessage(error));
    }
    const win32::FileSearch search(first);
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") entries.push_back(folder / found.cFileName);
    } while (::FindNextFileW(search.Get(), &found));
    return ::GetLastError() == ERROR_NO_MORE_FILES ? rtl::Outcome{} : LastError();
  }

  rtl::Outcome CreateFolder(const fs::path& path) override {
    if (::CreateDirectoryW(LongPathForm(path).c_str(), nullptr)) return {};
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && KindOf(path) == FileKind::Folder) return {};
    return rtl::Outcome::Failed(win32::SystemMessage(error));
  }

  rtl::Outcome WriteNewFile(const fs::path& path, std::span<const std::uint8_t> bytes) override {
    const HANDLE opened = ::CreateFileW(LongPathForm(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return LastError();
    const win32::KernelHandle file(opened);
    for (std::size_t at = 0; at < bytes.size();) {
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file.Get(), bytes.data() + at, part, &written, nullptr)) return LastError();
      at += written;
    }
    // On the disk before the caller renames it over the old file: otherwise a power cut can leave
    // the name with the new file's entry but not its bytes.
    if (!::FlushFileBuffers(file.Get()))
      return rtl::Outcome::Failed("cannot flush it to the disk: " + win32::SystemMessage(::GetLastError()));
    return {};
  }

  FileCopy CopyNewFile(const fs::path& from, const fs::path& to) override {
    if (::CopyFileW(LongPathForm(from).c_str(), LongPathForm(to).c_str(), TRUE)) return {};
    // Access denied may be the file's or the folder's; these two are the folder's disk.
    const DWORD error = ::GetLastError();
    const bool byTheFolder = error == ERROR_WRITE_PROTECT || error == ERROR_DISK_FULL;
    return {rtl::Outcome::Failed(win32::SystemMessage(error)), byTheFolder};
  }

  rtl::Outcome Replace(const fs::path& from, const fs::path& to) override {
    // In the same folder the rename replaces the entry in one step. The new file has the folder's
    // inherited permissions; the one thing a user sets on such a file, read-only, is refused
    // before (WriteAccess). Write-through: the rename is on the disk when the call returns, not
    // lost to a power cut right after the snapshot was reported done.
    const std::wstring source = LongPathForm(from), target = LongPathForm(to);
    for (std::size_t retry = 0;; ++retry) {
      if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
      const DWORD error = ::GetLastError();
      if (!MayBeHeldByAnother(error) || retry == std::size(kReplaceRetryWaits))
        return rtl::Outcome::Failed(win32::SystemMessage(error));
      ::Sleep(kReplaceRetryWaits[retry]);
    }
  }

  void Remove(const fs::path& path) override { ::DeleteFileW(LongPathForm(path).c_str()); }

 private:
  static FileKind KindFromAttributes(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::File;
  }
};

}  // namespace

std::unique_ptr<rtl::FileSystem> MakeWin32FileSystem() { return std::make_unique<Win32FileSystem>(); }

}  // namespace framework::backend::win32
