// moves and ontop: how the window moves and where it stands among the others.
//   moves   a tick moves the window once: never to the new left at the old top (through the
//           model of Windows, which notes each SetWindowPos of the program's windows)
//   ontop   another always-on-top window that takes the foreground does not cover the window for
//           good: it comes back above, without taking the foreground (through the model of
//           Windows, which sends the foreground events that Wine does not)

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

// The window's offset from the pointer.
constexpr int kOffsetX = 85, kOffsetY = 45;

bool At(HWND window, LONG left, LONG top) {
  RECT frame{};
  ::GetWindowRect(window, &frame);
  return frame.left == left && frame.top == top;
}

// Whether `upper` stands above `lower` in the z-order.
bool Above(HWND upper, HWND lower) {
  for (HWND window = ::GetTopWindow(nullptr); window; window = ::GetWindow(window, GW_HWNDNEXT)) {
    if (window == upper) return true;
    if (window == lower) return false;
  }
  return false;
}

LRESULT CALLBACK PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

// The pointer steps along a diagonal, one step a tick: every place the window is moved to lies
// on the diagonal the window follows, and each step is one move.
int Moves(const std::wstring& executable) {
  const PatternWindow pattern;
  Magnifier magnifier = Start(executable, nullptr, nullptr, [](model::State&) {});
  ::SetCursorPos(100, 100);
  WaitFor([&] { return At(magnifier.window, 100 + kOffsetX, 100 + kOffsetY); }, 3000);
  const std::size_t before = ModelEvents(magnifier, "move").size();
  constexpr int kSteps = 30;
  int reached = 0;
  for (int step = 1; step <= kSteps; ++step) {
    const int x = 100 + 12 * step, y = 100 + 9 * step;
    ::SetCursorPos(x, y);
    reached += WaitFor([&] { return At(magnifier.window, x + kOffsetX, y + kOffsetY); }, 1000);
  }
  Report(reached == kSteps, "the window followed each of %d steps (%d)", kSteps, reached);
  // The model notes a move once SetWindowPos has returned, a moment after the window stands there.
  Pump(200);
  const std::vector<std::string> moves = ModelEvents(magnifier, "move");
  int offTrack = 0;
  std::string firstOffTrack;
  for (std::size_t i = before; i < moves.size(); ++i) {
    int left = 0, top = 0;
    std::sscanf(moves[i].c_str(), "move %d %d", &left, &top);
    // On the track: (left - 185, top - 145) is a multiple of (12, 9).
    const bool onTrack =
        (left - 185) % 12 == 0 && (top - 145) % 9 == 0 && (left - 185) / 12 == (top - 145) / 9;
    if (!onTrack && offTrack++ == 0) firstOffTrack = moves[i];
  }
  const std::size_t made = moves.size() - before;
  Report(offTrack == 0, "every move lands beside the pointer (%d of %zu do not, the first: %s)", offTrack,
         made, firstOffTrack.c_str());
  Report(made >= static_cast<std::size_t>(kSteps) && made <= static_cast<std::size_t>(kSteps) + 2,
         "one move a step: %zu moves for %d steps", made, kSteps);
  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the magnifier");
  return ExitCode();
}

// Another always-on-top window (Task Manager, say) is shown over the magnifier's and activated:
// the magnifier's window comes back above it and leaves it the foreground.
int OnTop(const std::wstring& executable) {
  const PatternWindow pattern;
  // The model sends the foreground events, which Wine does not.
  Magnifier magnifier = Start(executable, nullptr, nullptr, [](model::State&) {});
  ::SetCursorPos(300, 200);
  WaitFor([&] { return At(magnifier.window, 300 + kOffsetX, 200 + kOffsetY); }, 3000);

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = PlainProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = L"LupinaraWineDriverTopmost";
  ::RegisterClassW(&windowClass);
  const UniqueWindow other(::CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName,
                                             L"Another topmost window", WS_POPUP, 420, 260, 300, 100, nullptr,
                                             nullptr, windowClass.hInstance, nullptr));
  if (!other) Fatal("making another always-on-top window");
  // Shown, it is activated and raised, as a program's window is that the user starts or clicks.
  // Windows tells of the new foreground once that is done; Wine may still be raising the window
  // when ShowWindow returns, and a raise after the magnifier's would cover it again.
  const auto otherOnTop = [&] {
    return ::GetForegroundWindow() == other.get() && Above(other.get(), magnifier.window);
  };
  ::ShowWindow(other.get(), SW_SHOW);
  const bool coveredFirst = WaitFor(otherOnTop, 3000);
  Pump(100);
  magnifier.model->foregroundGiven = reinterpret_cast<ULONG_PTR>(other.get());
  const bool cameBack = WaitFor([&] { return Above(magnifier.window, other.get()); }, 3000);
  Report(cameBack,
         "the window comes back above another always-on-top window that took the foreground "
         "(covered at first: %s)",
         coveredFirst ? "yes" : "no");
  Report(::GetForegroundWindow() == other.get(), "the other window keeps the foreground");
  // And again, for a second activation of the same window.
  ::SetForegroundWindow(pattern.get());
  Pump(200);
  magnifier.model->foregroundGiven = reinterpret_cast<ULONG_PTR>(pattern.get());
  Pump(200);
  ::SetWindowPos(other.get(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetForegroundWindow(other.get());
  WaitFor(otherOnTop, 3000);
  Pump(100);
  magnifier.model->foregroundGiven = reinterpret_cast<ULONG_PTR>(other.get());
  Report(WaitFor([&] { return Above(magnifier.window, other.get()); }, 3000),
         "and again when it takes the foreground a second time");
  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the magnifier");
  return ExitCode();
}

}  // namespace driver
