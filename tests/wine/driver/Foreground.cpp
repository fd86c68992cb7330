// elevated and showlock: the chords and the keyboard where Windows guards the foreground, through
// the model of Windows (tests/wine/model).
//   elevated  while a more privileged program has the foreground, the magnifier cannot read the
//             keys (UIPI): Ctrl+Alt+B, Z and X still work
//   showlock  while hidden, only the show hot key's message shows the window, which gives it the
//             keyboard; the polled chord seen first does not; a refused foreground is said

#include <windows.h>

#include <string>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

UniqueHandle ErrorFile(const wchar_t* name) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE opened = ::CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ, &inheritable, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) Fatal("making the magnifier's stderr file");
  return UniqueHandle(opened);
}

}  // namespace

// The driver's own process plays the elevated program (Task Manager, an administrator's terminal).
int Elevated(const std::wstring& executable) {
  const PatternWindow pattern;
  Magnifier magnifier = Start(executable, nullptr, nullptr, [&pattern](model::State& state) {
    state.elevatedWindow = reinterpret_cast<ULONG_PTR>(pattern.get());
  });
  ::SetCursorPos(200, 150);
  const auto giveElevatedTheForeground = [&] {
    const bool taken = WaitFor(
        [&] {
          ::SetForegroundWindow(pattern.get());
          return ::GetForegroundWindow() == pattern.get();
        },
        3000);
    ::InterlockedExchange(&magnifier.model->elevatedHasForeground, 1);
    Pump(300);
    return taken;
  };
  Report(giveElevatedTheForeground(), "the elevated program's window has the foreground");
  auto visible = [&] { return ::IsWindowVisible(magnifier.window) != FALSE; };
  Report(Chord(
             {VK_CONTROL, VK_MENU, 'B'}, [&] { return !visible(); }, 3000),
         "over it, Ctrl+Alt+B hides the window");
  Report(Chord({VK_CONTROL, VK_MENU, 'Z'}, visible, 3000), "over it, Ctrl+Alt+Z shows the window again");
  Report(giveElevatedTheForeground(), "the elevated program's window has the foreground again");
  EndWithQuitChord(magnifier, "over it, Ctrl+Alt+X ends the magnifier");
  return ExitCode();
}

int ShowLock(const std::wstring& executable) {
  const PatternWindow pattern;
  UniqueHandle errorOutput = ErrorFile(L"showlock-stderr.txt");
  Magnifier magnifier =
      Start(executable, errorOutput.get(), nullptr, [](model::State& state) { state.foregroundLock = 1; });
  errorOutput.reset();
  model::State& windows = *magnifier.model;
  ::SetCursorPos(200, 150);
  Pump(300);
  auto visible = [&] { return ::IsWindowVisible(magnifier.window) != FALSE; };
  ::SetForegroundWindow(pattern.get());
  Report(Chord(
             {VK_CONTROL, VK_MENU, 'B'}, [&] { return !visible(); }, 3000),
         "Ctrl+Alt+B hides the window");

  // The magnifier's look at the keys sees Ctrl+Alt+Z before the hot key's message arrives (here:
  // without one at all).
  const auto hold = [&](BYTE held) {
    for (const int key : {VK_CONTROL, VK_LCONTROL, VK_MENU, VK_LMENU, static_cast<int>('Z')})
      windows.keysHeld[key] = held;
  };
  hold(1);
  Pump(400);
  hold(0);
  Report(!visible(), "the chord seen before the hot key's message does not show the hidden window");
  Report(Chord({VK_CONTROL, VK_MENU, 'Z'}, visible, 3000), "the hot key shows it");
  Report(WaitFor([&] { return ::GetForegroundWindow() == magnifier.window; }, 2000),
         "shown by the hot key, the window has the keyboard (%ld refusals)", windows.foregroundRefusals);

  // With the hot key another program's, the polled chord shows the window, and Windows refuses it
  // the foreground: said on stderr.
  constexpr int kOtherProgramsHotKey = 1;
  const bool owned =
      ::RegisterHotKey(pattern.get(), kOtherProgramsHotKey, MOD_CONTROL | MOD_ALT, 'Z') != FALSE;
  ::SetForegroundWindow(pattern.get());
  Report(Chord(
             {VK_CONTROL, VK_MENU, 'B'}, [&] { return !visible(); }, 3000),
         "Ctrl+Alt+B hides the window again");
  Report(owned && Chord({VK_CONTROL, VK_MENU, 'Z'}, visible, 3000),
         "with the hot key another program's, the polled chord shows the window");
  if (owned) ::UnregisterHotKey(pattern.get(), kOtherProgramsHotKey);
  Pump(200);
  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the magnifier");
  const std::string errors = ReadText(L"showlock-stderr.txt");
  Report(windows.foregroundRefusals > 0 &&
             errors.find("did not give the shown window the keyboard") != std::string::npos,
         "the refused foreground is said on stderr (%ld refusals):\n%s", windows.foregroundRefusals,
         errors.c_str());
  return ExitCode();
}

}  // namespace driver
