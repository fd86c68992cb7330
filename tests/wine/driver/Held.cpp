// held: a snapshot file that another program (an image viewer, a virus scanner, a cloud client)
// holds open without FILE_SHARE_DELETE, so that it cannot be replaced.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

constexpr wchar_t kSnapshotPng[] = L"pf24bitFMXBITMAP.png";
constexpr wchar_t kSnapshotBmp[] = L"pf24bitVCLBITMAP.png";
// The magnifier's temporary file beside it, before it replaces the snapshot by a rename.
constexpr wchar_t kPartialSnapshot[] = L".pf24bitFMXBITMAP.png.*.lupinara-partial";

// Opened as an image viewer would: others may read and write it, but not delete or rename it.
UniqueHandle Hold(const wchar_t* name) {
  const HANDLE held = ::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) Fatal("holding the snapshot file open");
  return UniqueHandle(held);
}

// What the system says when a rename tries to replace a held file, in its own words.
std::wstring RefusalWords() {
  WriteText(L"held-probe.txt", "held");
  WriteText(L"held-probe-new.txt", "new");
  std::wstring words;
  {
    const UniqueHandle held = Hold(L"held-probe.txt");
    if (!::MoveFileExW(L"held-probe-new.txt", L"held-probe.txt", MOVEFILE_REPLACE_EXISTING)) {
      const DWORD error = ::GetLastError();
      wchar_t* text = nullptr;
      ::FormatMessageW(
          FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
          nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
      if (text) {
        words = text;
        ::LocalFree(text);
      }
      while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' '))
        words.pop_back();
    }
  }
  ::DeleteFileW(L"held-probe.txt");
  ::DeleteFileW(L"held-probe-new.txt");
  return words;
}

bool IsPng(const std::vector<BYTE>& bytes) {
  const BYTE signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() > 8 && std::equal(signature, signature + 8, bytes.begin());
}

bool PartialSnapshotExists() {
  WIN32_FIND_DATAW found;
  const HANDLE first = ::FindFirstFileW(kPartialSnapshot, &found);
  if (first == INVALID_HANDLE_VALUE) return false;
  ::FindClose(first);
  return true;
}

}  // namespace

// Held for good, the snapshot file is kept and the dialog says why in the system's words; let go
// within a moment, the snapshot replaces it without a dialog.
int HeldSnapshot(const std::wstring& executable) {
  const std::wstring refusal = RefusalWords();
  Report(!refusal.empty(), "the system refuses to replace a held file: \"%ls\"", refusal.c_str());
  const PatternWindow pattern;
  Magnifier magnifier = Start(executable);
  ::SetCursorPos(0, 0);
  Pump(300);
  const HWND button = FindButton1(magnifier.window);
  if (!button) Fatal("finding Button1");

  WriteText(kSnapshotPng, "the viewer's");
  {
    const UniqueHandle held = Hold(kSnapshotPng);
    ::PostMessageW(button, BM_CLICK, 0, 0);
    HWND dialog = nullptr;
    Report(WaitFor([&] { return (dialog = FindDialog(magnifier.processId)) != nullptr; }, 5000),
           "held for good: the snapshot fails with an error dialog");
    const std::wstring message = dialog ? DialogMessage(dialog) : L"";
    Report(message.find(std::wstring(L"Cannot replace \"") + kSnapshotPng + L"\": " + refusal) !=
               std::wstring::npos,
           "held for good: the dialog names the file and gives the system's words: \"%ls\"", message.c_str());
    if (dialog) {
      ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      WaitFor([&] { return !::IsWindow(dialog); }, 3000);
    }
  }
  Report(ReadText(kSnapshotPng) == "the viewer's", "held for good: the file is kept whole");
  Report(!PartialSnapshotExists(), "held for good: no temporary file is left");

  ::DeleteFileW(kSnapshotBmp);
  WriteText(kSnapshotPng, "the viewer's");
  {
    UniqueHandle held = Hold(kSnapshotPng);
    ::PostMessageW(button, BM_CLICK, 0, 0);
    // The temporary file is there while the magnifier tries the rename; a moment later, let go.
    const bool trying = WaitFor(PartialSnapshotExists, 5000);
    Report(trying,
           "held for a moment: the magnifier has written the new file and tries to replace the old one");
    ::Sleep(30);
    const bool stillOld = ReadText(kSnapshotPng) == "the viewer's";
    held.reset();
    Report(stillOld, "held for a moment: the old file is still there when it is let go");
  }
  Report(WaitFor(
             [] {
               return IsPng(ReadFile(kSnapshotPng)) &&
                      ::GetFileAttributesW(kSnapshotBmp) != INVALID_FILE_ATTRIBUTES;
             },
             3000),
         "held for a moment: the snapshot replaces it once it is let go");
  Pump(500);
  Report(FindDialog(magnifier.processId) == nullptr, "held for a moment: no error dialog");
  Report(!PartialSnapshotExists(), "held for a moment: no temporary file is left");
  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the magnifier");
  return ExitCode();
}

}  // namespace driver
