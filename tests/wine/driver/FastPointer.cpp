// fastpointer: the picture while the pointer moves down fast (not a test: see
// tests/wine/CMakeLists.txt).

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Checks.h"
#include "Support.h"

namespace driver {

// Moved down by more than 15 pixels in one tick, the block reaches where the window stood a tick
// before: the window must be out of the way before the block is copied. Every picture read while
// the pointer sweeps down, 25 and then 40 pixels a tick, must be the block at one of the
// pointer's places.
int FastPointer(const std::wstring& executable) {
  const PatternWindow pattern;
  Magnifier magnifier = Start(executable);
  ::SetForegroundWindow(pattern.get());
  const RECT screen = VirtualScreen();
  const POINT start{screen.left + 300, screen.top + 40};
  for (const int step : {25, 40}) {
    // From a picture of the starting place on.
    ::SetCursorPos(start.x, start.y);
    WaitFor(
        [&] {
          RECT frame{};
          ::GetWindowRect(magnifier.window, &frame);
          return frame.left == start.x + 85 && frame.top == start.y + 45;
        },
        3000);
    Pump(200);
    std::vector<POINT> visited{start};
    int pictures = 0, wrong = 0;
    std::string firstWrong;
    for (int sweep = 0; sweep < 2; ++sweep) {
      for (POINT pointer = start; pointer.y + 45 + 185 <= screen.bottom; pointer.y += step) {
        ::SetCursorPos(pointer.x, pointer.y);
        visited.push_back(pointer);
        // Two pictures a tick, whichever ticks they land in.
        for (int k = 0; k < 2; ++k) {
          Pump(25);
          RECT client{};
          POINT origin{0, 0};
          Pixels shown;
          // A picture of the window where it stood throughout, the same in two reads 10 ms apart:
          // not one taken while its picture was being drawn, nor while Wine, which moves the
          // window on the X server after it has moved it in its own books, had yet to move it.
          for (int attempt = 0; attempt < 5; ++attempt) {
            ::GetClientRect(magnifier.window, &client);
            origin = POINT{0, 0};
            ::ClientToScreen(magnifier.window, &origin);
            const RECT area{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
            shown = ReadScreen(area);
            Pump(10);
            const Pixels again = ReadScreen(area);
            POINT after{0, 0};
            ::ClientToScreen(magnifier.window, &after);
            if (after.x == origin.x && after.y == origin.y && again.rgb == shown.rgb) break;
            Pump(5);
          }
          // Read between a move and the picture drawn after it, the window may still show the block
          // of an earlier place: any place the pointer has been counts, the window's own pixels do not.
          PictureCheck best;
          bool ofSomeBlock = false;
          for (auto at = visited.rbegin(); at != visited.rend() && !ofSomeBlock; ++at) {
            const PictureCheck check = CheckPicture(shown, origin, client, at->x, at->y, 1.0);
            ofSomeBlock = check.compared > 0 && check.wrong == 0;
            if (at == visited.rbegin()) best = check;
          }
          ++pictures;
          if (!ofSomeBlock && wrong++ == 0) {
            char text[200];
            std::snprintf(text, sizeof text, "with the pointer at (%ld, %ld): %d of %d cells differ%s",
                          pointer.x, pointer.y, best.wrong, best.compared, best.firstWrong.c_str());
            firstWrong = text;
          }
        }
      }
    }
    Report(wrong == 0,
           "pointer moving %d pixels a tick: %d of %d pictures show something other than the screen%s%s",
           step, wrong, pictures, wrong ? "; the first " : "", firstWrong.c_str());
  }
  Report(Running(magnifier), "Lupinara.exe is still running");
  Stop(magnifier);
  return ExitCode();
}

}  // namespace driver
