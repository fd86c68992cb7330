// Drives Lupinara.exe from outside, as a user would, under Wine: paints a known pattern over the
// whole screen in its own window (Wine's screen copy sees only what Wine windows draw), starts
// the magnifier, moves the cursor, presses keys and reads back the magnifier's window and the
// pixels on the screen.
//
//   LupinaraWineDriver follow <Lupinara.exe> <dpi> [lens]
//                                                     the window trails the pointer and shows the
//                                                     pattern under it, at the given display DPI;
//                                                     with a lens factor, the program built with
//                                                     that lens beside it (LupinaraLens3.exe)
//   LupinaraWineDriver fastpointer <Lupinara.exe>     the picture while the pointer moves down fast
//                                                     (not a test: see tests/wine/CMakeLists.txt)
//   LupinaraWineDriver chords <Lupinara.exe>          Ctrl+Alt+B, Z and X; Ctrl+X and Alt+X alone;
//                                                     AltGr+X, B and Z; Ctrl+Alt+Z where another
//                                                     program owns it as a hot key
//   LupinaraWineDriver ticks <Lupinara.exe> <dpi> [1809]
//                                                     100 ticks take 5 s within 5 %; the window
//                                                     answers meanwhile; 1809: as on Windows 10
//                                                     1809, which refuses a periodic high-resolution
//                                                     timer
//   LupinaraWineDriver keys <Lupinara.exe>            Tab order, Space and Enter on the snapshot
//                                                     button, the error dialog of a failed snapshot,
//                                                     a read-only snapshot file kept, the keyboard
//                                                     back after hiding and showing
//   LupinaraWineDriver held <Lupinara.exe>            a snapshot file held open by another program:
//                                                     kept, with the system's words in the dialog;
//                                                     let go within a moment, replaced
//   LupinaraWineDriver startup <Lupinara.exe>         the start-up file copy into application data,
//                                                     with the links run-wine-test.sh puts there
//   LupinaraWineDriver unreadable <Lupinara.exe>      the pointer and the screen unreadable for a
//                                                     while (the secure desktop): the window stays,
//                                                     no dialog; readable again, it follows
//   LupinaraWineDriver longpaths <Lupinara.exe>       the executable, application data and the working
//                                                     folder deeper than 260 characters: the start-up
//                                                     copy and the snapshot work
//   LupinaraWineDriver moves <Lupinara.exe>           a tick moves the window once, beside the
//                                                     pointer (through the model of Windows)
//   LupinaraWineDriver ontop <Lupinara.exe>           the window comes back above another always-on-
//                                                     top window that took the foreground
//   LupinaraWineDriver elevated <Lupinara.exe>        the chords over a more privileged program's
//                                                     window, whose keys UIPI hides (the model)
//   LupinaraWineDriver showlock <Lupinara.exe>        while hidden only the show hot key shows the
//                                                     window; a refused foreground is said (the model)
//   LupinaraWineDriver mixeddpi <Lupinara.exe>        a second monitor at 200 %: the window keeps its
//                                                     size and place across the two (the model)
//   LupinaraWineDriver resources <Lupinara.exe>       manifest, version information and icon
//   LupinaraWineDriver demo <Lupinara.exe>            writes demo.bmp: the magnifier at work
//   LupinaraWineDriver soak <Lupinara.exe> <dpi> <ticks> [walk]
//                                                     a long run with the pointer wandering and the
//                                                     window hidden and shown: what the process holds
//                                                     (objects, handles, memory) may not grow
//
// Prints one line for each check and exits with 0 when all passed, 1 otherwise. Each check has its
// own file (follow in Follow.cpp, ...); Support.cpp holds what they share.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Checks.h"
#include "Support.h"

namespace {

void BecomePerMonitorAware() {
  // Device pixels everywhere, as the magnifier sees them. Looked up because older systems lack it.
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto set = reinterpret_cast<SetContext>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (!set || !set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) ::SetProcessDPIAware();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  BecomePerMonitorAware();
  const std::wstring check = argc > 1 ? argv[1] : L"";
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: LupinaraWineDriver follow|chords|ticks|keys|held|startup|unreadable|longpaths|resources|demo "
        "<Lupinara.exe> [dpi]\n"
        "       LupinaraWineDriver soak <Lupinara.exe> <dpi> <ticks> [walk]\n");
    return 2;
  }
  const std::wstring executable = argv[2];
  driver::BringUpWineDesktop();
  if (check == L"follow") {
    const int dpi = argc > 3 ? _wtoi(argv[3]) : 96;
    if (argc <= 4) return driver::Follow(executable, dpi, driver::kUnitLens);
    const int lens = _wtoi(argv[4]);
    const std::wstring folder = executable.substr(0, executable.find_last_of(L"\\/") + 1);
    return driver::Follow(folder + L"LupinaraLens" + std::to_wstring(lens) + L".exe", dpi, lens);
  }
  if (check == L"chords") return driver::Chords(executable);
  if (check == L"resources") return driver::Resources(executable);
  if (check == L"keys") return driver::KeysCheck(executable);
  if (check == L"held") return driver::HeldSnapshot(executable);
  if (check == L"ticks") return driver::Ticks(executable, argc > 4 && std::wstring(argv[4]) == L"1809");
  if (check == L"startup") return driver::StartupCheck(executable);
  if (check == L"unreadable") return driver::UnreadableDesktop(executable);
  if (check == L"longpaths") return driver::LongPaths(executable);
  if (check == L"fastpointer") return driver::FastPointer(executable);
  if (check == L"moves") return driver::Moves(executable);
  if (check == L"ontop") return driver::OnTop(executable);
  if (check == L"elevated") return driver::Elevated(executable);
  if (check == L"showlock") return driver::ShowLock(executable);
  if (check == L"mixeddpi") return driver::MixedDpi(executable);
  if (check == L"demo") return driver::Demo(executable);
  if (check == L"soak" && argc > 4) {
    const unsigned walk = argc > 5 ? static_cast<unsigned>(_wtoi(argv[5])) : ::GetTickCount();
    return driver::Soak(executable, _wtoi(argv[4]), walk);
  }
  std::fprintf(stderr, "unknown check\n");
  return 2;
}
