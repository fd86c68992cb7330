// longpaths: names longer than 260 characters (MAX_PATH): the files of the StartUp folder, the
// application-data folder they are copied into, and the snapshot files.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

// Just below MAX_PATH with the backslash and the null that the system adds.
constexpr std::size_t kWorkFolderLength = MAX_PATH - 10;

// Names that the driver's own calls take at any length.
std::wstring Long(const std::wstring& absolute) { return L"\\\\?\\" + absolute; }

void MakeFolder(const std::wstring& absolute) {
  if (!::CreateDirectoryW(Long(absolute).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    Fatal("making a deep folder");
}

// Where the shell finds the user's roaming application data: in this run's own Wine prefix.
void SetRoamingAppData(const std::wstring& folder) {
  const wchar_t* keys[] = {L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                           L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"};
  for (const wchar_t* key : keys) {
    HKEY opened = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr) !=
        ERROR_SUCCESS)
      Fatal("opening the shell's folder settings");
    const auto bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
    const LSTATUS set =
        ::RegSetValueExW(opened, L"AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()), bytes);
    ::RegCloseKey(opened);
    if (set != ERROR_SUCCESS) Fatal("setting the roaming application-data folder");
  }
}

}  // namespace

int LongPaths(const std::wstring& executable) {
  wchar_t current[MAX_PATH];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, current);
  if (length == 0 || length >= MAX_PATH) Fatal("reading the working folder");
  const std::wstring base = current;
  // Six levels of 45 characters: a chain deeper than MAX_PATH below any folder.
  std::wstring chain;
  for (int level = 1; level <= 6; ++level)
    chain += L"\\level-" + std::to_wstring(level) + L"-of-a-folder-tree-deeper-than-max-path-";
  const auto makeChain = [&](const std::wstring& top) {
    for (std::size_t at = chain.find(L'\\', 1);; at = chain.find(L'\\', at + 1)) {
      MakeFolder(top + chain.substr(0, at));
      if (at == std::wstring::npos) break;
    }
  };
  // Windows and Wine start no program in a working folder of MAX_PATH characters or more, so the
  // working folder stays just below that, where the snapshot files' names already go beyond it.
  const std::wstring work = base + L"\\work-" + std::wstring(kWorkFolderLength - base.size() - 6, L'w');
  MakeFolder(work);
  const std::wstring app = base + L"\\app", startUp = app + L"\\StartUp",
                     appData = base + L"\\AppData\\Roaming";
  for (const std::wstring& folder : {app, startUp, base + L"\\AppData", appData}) MakeFolder(folder);
  makeChain(startUp);
  const std::wstring snapshot = work + L"\\pf24bitFMXBITMAP.png", deepFile = chain + L"\\c.txt";
  Report(snapshot.size() > MAX_PATH && (startUp + deepFile).size() > MAX_PATH &&
             (appData + deepFile).size() > MAX_PATH,
         "the snapshot's name (%zu characters) and a file in StartUp (%zu) and its copy (%zu) are longer "
         "than %d",
         snapshot.size(), (startUp + deepFile).size(), (appData + deepFile).size(), MAX_PATH);
  WriteText(Long(startUp + L"\\a.txt"), "a");
  WriteText(Long(startUp + deepFile), "c");
  // Neither Windows nor Wine starts a program from a folder deeper than MAX_PATH, and Wine's shell
  // gives no application-data folder that deep: the files below them are.
  const std::wstring copied = app + L"\\Lupinara.exe";
  if (!::CopyFileW(executable.c_str(), copied.c_str(), FALSE)) Fatal("copying Lupinara.exe");
  SetRoamingAppData(appData);

  const PatternWindow pattern;
  Magnifier magnifier = Start(copied, nullptr, work.c_str());
  const bool copiedTop = ReadText(Long(appData + L"\\a.txt")) == "a";
  const bool copiedDeep = ReadText(Long(appData + deepFile)) == "c";
  Report(copiedTop && copiedDeep,
         "the start-up copy fills the application-data folder (a.txt %d, six folders down %d)", copiedTop,
         copiedDeep);

  ::SetCursorPos(0, 0);
  Pump(300);
  const HWND button = FindButton1(magnifier.window);
  if (!button) Fatal("finding Button1");
  ::PostMessageW(button, BM_CLICK, 0, 0);
  const std::wstring png = Long(work + L"\\pf24bitFMXBITMAP.png"),
                     bmp = Long(work + L"\\pf24bitVCLBITMAP.png");
  const bool written = WaitFor(
      [&] {
        return ::GetFileAttributesW(png.c_str()) != INVALID_FILE_ATTRIBUTES &&
               ::GetFileAttributesW(bmp.c_str()) != INVALID_FILE_ATTRIBUTES;
      },
      5000);
  const std::vector<BYTE> pngBytes = ReadFile(png.c_str()), bmpBytes = ReadFile(bmp.c_str());
  const BYTE signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Report(written && pngBytes.size() > 8 && std::equal(signature, signature + 8, pngBytes.begin()) &&
             bmpBytes.size() == 54 + 200 * 100 * 3 && bmpBytes[0] == 'B' && bmpBytes[1] == 'M',
         "the snapshot writes both files into the working folder (%zu and %zu bytes)", pngBytes.size(),
         bmpBytes.size());
  Pump(300);
  const HWND dialog = FindDialog(magnifier.processId);
  Report(dialog == nullptr, "no error dialog: \"%ls\"", dialog ? DialogMessage(dialog).c_str() : L"");
  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the magnifier");
  return ExitCode();
}

}  // namespace driver
