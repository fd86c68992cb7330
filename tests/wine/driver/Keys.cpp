// keys: Tab order, Space and Enter on the snapshot button, the error dialog of a failed snapshot,
// a read-only snapshot file kept, the keyboard back after hiding and showing.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

HWND FocusOf(const Magnifier& magnifier) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return ::GetGUIThreadInfo(magnifier.threadId, &info) ? info.hwndFocus : nullptr;
}

// "Button1", "Edit", "LupinaraViewer"...: the focused control as the checks name it.
std::wstring FocusName(const Magnifier& magnifier) {
  const HWND focus = FocusOf(magnifier);
  if (!focus) return L"nothing";
  if (focus == magnifier.window) return L"the window";
  const std::wstring kind = ClassOf(focus);
  if (_wcsicmp(kind.c_str(), L"Button") == 0) return TextOf(focus);
  if (_wcsicmp(kind.c_str(), L"Edit") == 0) {
    // Edit1 and Edit2 differ only in their place: 136 and 248 units from the left.
    RECT frame{};
    ::GetWindowRect(focus, &frame);
    POINT at{frame.left, frame.top};
    ::ScreenToClient(magnifier.window, &at);
    return at.x == 136 ? L"Edit1" : at.x == 248 ? L"Edit2" : L"an edit box at " + std::to_wstring(at.x);
  }
  return kind;
}

std::uint32_t BigEndian(const std::vector<BYTE>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

constexpr wchar_t kSnapshotPng[] = L"pf24bitFMXBITMAP.png";
constexpr wchar_t kSnapshotBmp[] = L"pf24bitVCLBITMAP.png";

// The two snapshot files of the block at (400, 300): a 200 x 100 PNG and the BMP form under a
// name that also ends in .png, whose pixels are the pattern there.
void CheckSnapshot(const char* how) {
  const std::vector<BYTE> png = ReadFile(kSnapshotPng);
  const BYTE signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const bool isPng = png.size() > 24 && std::equal(signature, signature + 8, png.begin());
  Report(isPng && BigEndian(png, 16) == 200 && BigEndian(png, 20) == 100, "%s: %ls is a 200 x 100 PNG image",
         how, kSnapshotPng);
  const std::vector<BYTE> bmp = ReadFile(kSnapshotBmp);
  const bool isBmp = bmp.size() == 54 + 200 * 100 * 3 && bmp[0] == 'B' && bmp[1] == 'M';
  int wrong = 0;
  if (isBmp) {
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 200; ++x) {
        const BYTE* pixel = &bmp[54 + (99 - y) * 600 + x * 3];
        wrong += (std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0]) !=
                 PatternRgb(400 + x, 300 + y);
      }
    }
  }
  Report(isBmp && wrong == 0, "%s: %ls is the 24-bit BMP of the screen at (400, 300) (%d pixels differ)", how,
         kSnapshotBmp, wrong);
  ::DeleteFileW(kSnapshotPng);
  ::DeleteFileW(kSnapshotBmp);
}

bool SnapshotWritten() {
  return ::GetFileAttributesW(kSnapshotPng) != INVALID_FILE_ATTRIBUTES &&
         ::GetFileAttributesW(kSnapshotBmp) != INVALID_FILE_ATTRIBUTES;
}

// Whether this driver may register Ctrl+Alt+Z as a hot key, which it may not while another
// program has. Given back at once.
bool ShowHotKeyIsFree() {
  constexpr int kProbeId = 0x5A;
  if (!::RegisterHotKey(nullptr, kProbeId, MOD_CONTROL | MOD_ALT, 'Z')) return false;
  ::UnregisterHotKey(nullptr, kProbeId);
  return true;
}

// The last part of a Windows path.
std::string FileNameOf(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

// How many of the renames that the model noted (snapshot files taking their final names) had
// their file flushed to the disk first; `renames` gets their number.
int FlushedBeforeRenamed(const Magnifier& magnifier, int& renames) {
  const std::vector<std::string> notes = ModelEvents(magnifier, "");
  int flushed = 0;
  renames = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (notes[i].rfind("rename ", 0) != 0) continue;
    ++renames;
    const std::string from = FileNameOf(notes[i].substr(7, notes[i].find(" -> ") - 7));
    for (std::size_t j = 0; j < i; ++j) {
      if (notes[j].rfind("flush ", 0) == 0 && FileNameOf(notes[j]) == from) {
        ++flushed;
        break;
      }
    }
  }
  return flushed;
}

}  // namespace

int KeysCheck(const std::wstring& executable) {
  const PatternWindow pattern;
  // The model notes the file calls.
  Magnifier magnifier = Start(executable, nullptr, nullptr, [](model::State&) {});
  // The window lies well away from the snapshot's block at (400, 300).
  ::SetCursorPos(0, 0);
  Pump(300);
  ::SetForegroundWindow(magnifier.window);
  Report(WaitFor([&] { return ::GetForegroundWindow() == magnifier.window; }, 3000),
         "the magnifier is the active window");
  Report(FocusName(magnifier) == L"the window", "no control has the focus yet (%ls has)",
         FocusName(magnifier).c_str());

  // Tab visits the controls in their tab order; the label is passed over.
  const wchar_t* order[] = {L"Button1", L"LupinaraViewer", L"Edit1", L"Edit2", L"Button1"};
  for (const wchar_t* expected : order) {
    Keys({VK_TAB}, true);
    Keys({VK_TAB}, false);
    const bool reached = WaitFor([&] { return FocusName(magnifier) == expected; }, 2000);
    Report(reached, "Tab gives the focus to %ls (%ls has it)", expected, FocusName(magnifier).c_str());
  }
  Keys({VK_SHIFT, VK_TAB}, true);
  Keys({VK_SHIFT, VK_TAB}, false);
  const bool back = WaitFor([&] { return FocusName(magnifier) == L"Edit2"; }, 2000);
  Report(back, "Shift+Tab goes back to Edit2 (%ls has it)", FocusName(magnifier).c_str());
  Keys({VK_TAB}, true);
  Keys({VK_TAB}, false);
  WaitFor([&] { return FocusName(magnifier) == L"Button1"; }, 2000);

  // Space and Enter press the focused button: the snapshot.
  Keys({VK_SPACE}, true);
  Keys({VK_SPACE}, false);
  Report(WaitFor(SnapshotWritten, 5000), "Space presses Button1: the snapshot files are written");
  Pump(300);
  CheckSnapshot("Space");
  Keys({VK_RETURN}, true);
  Keys({VK_RETURN}, false);
  Report(WaitFor(SnapshotWritten, 5000), "Enter presses Button1: the snapshot files are written");
  Pump(300);
  CheckSnapshot("Enter");
  // Replaced whole also across a power cut: each file is on the disk before it takes the name.
  int renames = 0;
  const int flushed = FlushedBeforeRenamed(magnifier, renames);
  Report(renames >= 4 && flushed == renames, "each snapshot file is flushed before it is renamed (%d of %d)",
         flushed, renames);

  // A folder in the way of the first file makes the snapshot fail: the error dialog.
  ::CreateDirectoryW(kSnapshotPng, nullptr);
  Keys({VK_SPACE}, true);
  Keys({VK_SPACE}, false);
  HWND dialog = nullptr;
  Report(WaitFor([&] { return (dialog = FindDialog(magnifier.processId)) != nullptr; }, 5000),
         "a failed snapshot opens an error dialog");
  if (dialog) {
    Report(::GetWindow(dialog, GW_OWNER) == magnifier.window, "the dialog belongs to the magnifier's window");
    bool icon = false;
    int buttons = 0;
    std::wstring buttonText;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      const std::wstring kind = ClassOf(child);
      if (_wcsicmp(kind.c_str(), L"Static") == 0) {
        icon |= (::GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
      } else if (_wcsicmp(kind.c_str(), L"Button") == 0 && ::IsWindowVisible(child)) {
        ++buttons;
        buttonText = TextOf(child);
      }
    }
    Report(icon, "the dialog shows an icon");
    Report(DialogMessage(dialog).find(kSnapshotPng) != std::wstring::npos, "the dialog's message names %ls",
           kSnapshotPng);
    Report(buttons == 1 && buttonText == L"OK", "the dialog has one button, OK (%d, \"%ls\")", buttons,
           buttonText.c_str());
    // The ticks go on behind the dialog.
    ::SetCursorPos(100, 100);
    RECT frame{};
    const bool followed = WaitFor(
        [&] {
          ::GetWindowRect(magnifier.window, &frame);
          return frame.left == 185 && frame.top == 145;
        },
        3000);
    Report(followed, "the window follows the pointer while the dialog is open: (%ld, %ld)", frame.left,
           frame.top);
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    Report(WaitFor([&] { return !::IsWindow(dialog); }, 3000), "OK closes the dialog");
  }
  ::RemoveDirectoryW(kSnapshotPng);

  // The button pressed keeps the focus across its dialog: Space alone takes the snapshot again,
  // with the window away from the block once more.
  ::SetCursorPos(0, 0);
  Report(WaitFor(
             [&] {
               RECT frame{};
               ::GetWindowRect(magnifier.window, &frame);
               return frame.left == 85 && frame.top == 45;
             },
             3000),
         "the window follows the pointer back to (85, 45)");
  // Wine moves the window on its X server a little later.
  Pump(300);
  Report(WaitFor([&] { return FocusName(magnifier) == L"Button1"; }, 2000),
         "after the dialog Button1 has the focus again (%ls has it)", FocusName(magnifier).c_str());
  Keys({VK_SPACE}, true);
  Keys({VK_SPACE}, false);
  Report(WaitFor(SnapshotWritten, 5000),
         "Space after the dialog presses Button1: the snapshot files are written");
  Pump(300);
  CheckSnapshot("Space after the dialog");

  // A snapshot file the user made read-only is kept, and the dialog says so. Wine's MoveFileEx
  // would replace it, Windows' would not.
  WriteText(kSnapshotPng, "the user's");
  ::SetFileAttributesW(kSnapshotPng, FILE_ATTRIBUTE_READONLY);
  Keys({VK_SPACE}, true);
  Keys({VK_SPACE}, false);
  dialog = nullptr;
  Report(WaitFor([&] { return (dialog = FindDialog(magnifier.processId)) != nullptr; }, 5000),
         "a read-only %ls makes the snapshot fail with an error dialog", kSnapshotPng);
  if (dialog) {
    const std::wstring message = DialogMessage(dialog);
    Report(message.find(std::wstring(kSnapshotPng) + L"\": the file is read-only") != std::wstring::npos,
           "the dialog says that %ls is read-only: \"%ls\"", kSnapshotPng, message.c_str());
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    WaitFor([&] { return !::IsWindow(dialog); }, 3000);
    Report(WaitFor([&] { return FocusName(magnifier) == L"Button1"; }, 2000),
           "after the second dialog Button1 has the focus again (%ls has it)", FocusName(magnifier).c_str());
  }
  Report(ReadText(kSnapshotPng) == "the user's" &&
             (::GetFileAttributesW(kSnapshotPng) & FILE_ATTRIBUTE_READONLY),
         "the read-only file is kept as it was");
  ::SetFileAttributesW(kSnapshotPng, FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(kSnapshotPng);
  ::DeleteFileW(kSnapshotBmp);

  ::SetCursorPos(50, 60);
  Report(WaitFor(
             [&] {
               RECT frame{};
               ::GetWindowRect(magnifier.window, &frame);
               return frame.left == 135 && frame.top == 105;
             },
             3000) &&
             Running(magnifier),
         "the magnifier goes on after the error");

  // Hidden and shown again by the chords while another window has the keyboard, the magnifier
  // has it once more: Tab and Space take the snapshot. While hidden it holds Ctrl+Alt+Z as a hot
  // key, since on Windows only the program that received the last input may take the keyboard.
  ::SetForegroundWindow(pattern.get());
  Report(WaitFor([&] { return ::GetForegroundWindow() == pattern.get(); }, 3000),
         "the driver's window has the keyboard");
  Report(ShowHotKeyIsFree(), "shown, the magnifier leaves Ctrl+Alt+Z to other programs");
  const auto hidden = [&] { return !::IsWindowVisible(magnifier.window); };
  Report(Chord({VK_CONTROL, VK_MENU, 'B'}, hidden, 3000), "Ctrl+Alt+B hides the window");
  Report(!ShowHotKeyIsFree(), "hidden, the magnifier holds Ctrl+Alt+Z as a hot key");
  Report(Chord(
             {VK_CONTROL, VK_MENU, 'Z'}, [&] { return !hidden(); }, 3000),
         "Ctrl+Alt+Z shows the window");
  Report(WaitFor([&] { return ::GetForegroundWindow() == magnifier.window; }, 2000),
         "shown again, the magnifier is the active window");
  Report(ShowHotKeyIsFree(), "shown again, the magnifier has given Ctrl+Alt+Z back");
  Keys({VK_TAB}, true);
  Keys({VK_TAB}, false);
  Report(WaitFor([&] { return FocusName(magnifier) == L"Button1"; }, 2000),
         "Tab gives Button1 the focus (%ls has it)", FocusName(magnifier).c_str());
  Keys({VK_SPACE}, true);
  Keys({VK_SPACE}, false);
  Report(WaitFor(SnapshotWritten, 5000), "Space after hiding and showing: the snapshot files are written");
  Pump(300);
  CheckSnapshot("Space after hiding and showing");
  Stop(magnifier);
  return ExitCode();
}

}  // namespace driver
