// mixeddpi: a second monitor at 200 % beside the primary one at 100 % (through the model of
// Windows, which sends the DPI messages as the window moves across): the window keeps its size
// and stands where the tick puts it, wherever most of it lies.

#include <windows.h>

#include "Checks.h"
#include "Support.h"

namespace driver {

int MixedDpi(const std::wstring& executable) {
  constexpr LONG kSecondMonitorLeft = 512;
  const PatternWindow pattern;
  Magnifier magnifier = Start(executable, nullptr, nullptr, [](model::State& state) {
    state.secondMonitorLeft = kSecondMonitorLeft;
    state.secondMonitorDpi = 192;
  });
  ::SetCursorPos(50, 150);
  RECT frame{};
  WaitFor(
      [&] {
        ::GetWindowRect(magnifier.window, &frame);
        return frame.left == 135;
      },
      3000);
  const LONG width = frame.right - frame.left, height = frame.bottom - frame.top;
  Report(width == 790 && height == 185, "on the primary monitor the window is 790 x 185: %ld x %ld", width,
         height);
  // Left edges from wholly on the primary monitor to mostly on the second one, and back.
  int wrong = 0;
  for (const int pointerX : {100, 200, 300, 400, 500, 300, 150, 350, 0, 300}) {
    ::SetCursorPos(pointerX, 150);
    const LONG left = pointerX + 85, top = 150 + 45;
    const bool placed = WaitFor(
        [&] {
          ::GetWindowRect(magnifier.window, &frame);
          return frame.left == left && frame.top == top;
        },
        2000);
    Pump(250);
    ::GetWindowRect(magnifier.window, &frame);
    const bool kept = placed && frame.left == left && frame.top == top && frame.right - frame.left == width &&
                      frame.bottom - frame.top == height;
    if (!kept) ++wrong;
    Report(kept, "pointer at x %d: the window at (%ld, %ld), %ld x %ld (expected (%ld, %ld), %ld x %ld)",
           pointerX, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, left, top,
           width, height);
  }
  Report(magnifier.model->dpiChanges > 0, "the window went from one monitor's DPI to the other's (%ld times)",
         magnifier.model->dpiChanges);
  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the magnifier");
  return ExitCode();
}

}  // namespace driver
