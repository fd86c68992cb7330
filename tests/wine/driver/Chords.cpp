// chords: Ctrl+Alt+B, Z and X; Ctrl+X and Alt+X alone; AltGr+X, B and Z; Ctrl+Alt+Z where another
// program owns it as a hot key.

#include <windows.h>

#include <string>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

// The driver's presses of Z that reached its own thread.
int zPressesSeen = 0;

LRESULT CALLBACK CountZ(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const MSG*>(lParam);
  if (code == HC_ACTION && wParam == PM_REMOVE &&
      (message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN) && message->wParam == 'Z')
    ++zPressesSeen;
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

// AltGr+`letter` as it is typed: AltGr held first (Windows sends it as left Ctrl and the right
// Alt key), then the letter. The pause also matters under Wine, where a program's read of the key
// state within 50 ms of its last one may not yet see keys pressed since.
void AltGr(WORD letter) {
  Keys({VK_LCONTROL, VK_RMENU}, true);
  Pump(150);
  Keys({letter}, true);
  Pump(600);
  Keys({letter}, false);
  Keys({VK_LCONTROL, VK_RMENU}, false);
  Pump(200);
}

}  // namespace

int Chords(const std::wstring& executable) {
  const PatternWindow pattern;
  Magnifier magnifier = Start(executable);
  ::SetCursorPos(200, 150);
  Pump(500);
  ::SetForegroundWindow(pattern.get());
  const bool focused = WaitFor([&] { return ::GetForegroundWindow() == pattern.get(); }, 3000);
  Report(focused, "the driver's own window has the keyboard focus");
  auto visible = [&] { return ::IsWindowVisible(magnifier.window) != FALSE; };
  auto hidden = [&] { return !visible(); };

  // AltGr, on the layouts that have it, comes as left Ctrl and then the right Alt key: AltGr+X
  // types ź on a Polish keyboard and AltGr+B { on a Hungarian one, and must change nothing.
  AltGr('X');
  Report(visible() && Running(magnifier), "AltGr+X does nothing");
  AltGr('B');
  Report(visible() && Running(magnifier), "AltGr+B does nothing");

  Report(Chord({VK_CONTROL, VK_MENU, 'B'}, hidden, 3000), "Ctrl+Alt+B hides the window");
  Pump(300);
  Report(hidden() && Running(magnifier), "the window stays hidden after the keys are let go");
  // Also while hidden, when Ctrl+Alt+Z is the magnifier's hot key: and the program that has the
  // keyboard gets the letter (ż on a Polish keyboard).
  const HHOOK counting = ::SetWindowsHookExW(WH_GETMESSAGE, CountZ, nullptr, ::GetCurrentThreadId());
  AltGr('Z');
  Pump(300);
  if (counting) ::UnhookWindowsHookEx(counting);
  Report(hidden() && Running(magnifier), "AltGr+Z does nothing");
  Report(zPressesSeen == 1, "AltGr+Z reaches the program that has the keyboard (%d presses of Z)",
         zPressesSeen);
  // The ticks go on while the window is hidden: it comes back beside the pointer's new place.
  ::SetCursorPos(300, 400);
  Pump(300);
  // Either Ctrl key counts.
  Report(Chord({VK_RCONTROL, VK_LMENU, 'Z'}, visible, 3000), "right Ctrl+left Alt+Z shows the window");
  RECT frame{};
  const bool followed = WaitFor(
      [&] {
        ::GetWindowRect(magnifier.window, &frame);
        return frame.left == 385 && frame.top == 445;
      },
      2000);
  Report(followed, "shown again beside the pointer moved while hidden: (%ld, %ld), expected (385, 445)",
         frame.left, frame.top);
  // Shown again, it is the active window, so that the snapshot keys reach it.
  Report(WaitFor([&] { return ::GetForegroundWindow() == magnifier.window; }, 2000),
         "shown again, the window is the active one");

  const auto never = [] { return false; };
  Chord({VK_CONTROL, 'X'}, never, 600);
  Report(visible() && Running(magnifier), "Ctrl+X alone does nothing");
  Chord({VK_MENU, 'X'}, never, 600);
  Report(visible() && Running(magnifier), "Alt+X alone does nothing");

  // Another program owns Ctrl+Alt+Z as a hot key: the chord, polled, still shows the window.
  constexpr int kOtherProgramsHotKey = 1;
  const bool owned =
      ::RegisterHotKey(pattern.get(), kOtherProgramsHotKey, MOD_CONTROL | MOD_ALT, 'Z') != FALSE;
  Report(owned, "the driver takes Ctrl+Alt+Z as its own hot key while the magnifier is shown");
  ::SetForegroundWindow(pattern.get());
  Report(Chord({VK_CONTROL, VK_MENU, 'B'}, hidden, 3000), "Ctrl+Alt+B hides the window again");
  Report(Chord({VK_CONTROL, VK_MENU, 'Z'}, visible, 3000),
         "with the hot key another program's, Ctrl+Alt+Z shows the window");
  if (owned) ::UnregisterHotKey(pattern.get(), kOtherProgramsHotKey);

  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the process");
  return ExitCode();
}

}  // namespace driver
