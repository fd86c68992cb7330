// ticks: 100 ticks take 5 s within 5 %; the window answers meanwhile.

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

double Milliseconds() {
  static const double perMillisecond = [] {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart / 1000.0;
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart / perMillisecond;
}

}  // namespace

// The pointer sweeps to and fro by a pixel every 2 ms, so that every tick moves the window: each
// change of the window's place is a tick. 100 ticks must take 5 s within 5 %, and the window
// must answer messages meanwhile. `asOn1809`: as on Windows 10 1809, which refuses a period on a
// high-resolution timer.
int Ticks(const std::wstring& executable, bool asOn1809) {
  const PatternWindow pattern;
  Magnifier magnifier = asOn1809 ? Start(executable, nullptr, nullptr,
                                         [](model::State& state) { state.refusePeriodicTimers = 1; })
                                 : Start(executable);
  ::SetForegroundWindow(pattern.get());
  // Settled beside the sweep's start first: a tick sets the window's left and then its top, and
  // a tick that changes both could be seen twice.
  ::SetCursorPos(200, 300);
  Pump(300);
  constexpr int kTicks = 100;
  constexpr double kGiveUpAfter = 15000;
  std::vector<double> ticks;
  int asked = 0, unanswered = 0;
  double slowestAnswer = 0, lastAsked = 0;
  RECT last{};
  ::GetWindowRect(magnifier.window, &last);
  const double start = Milliseconds();
  while (static_cast<int>(ticks.size()) <= kTicks && Milliseconds() - start < kGiveUpAfter) {
    const double now = Milliseconds();
    const int step = static_cast<int>((now - start) / 2) % 800;
    ::SetCursorPos(200 + (step < 400 ? step : 800 - step), 300);
    RECT frame{};
    ::GetWindowRect(magnifier.window, &frame);
    if (!::EqualRect(&frame, &last)) {
      ticks.push_back(Milliseconds());
      last = frame;
    }
    if (now - lastAsked >= 500) {
      DWORD_PTR ignored = 0;
      const double before = Milliseconds();
      ++asked;
      if (!::SendMessageTimeoutW(magnifier.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored))
        ++unanswered;
      slowestAnswer = std::max(slowestAnswer, Milliseconds() - before);
      lastAsked = Milliseconds();
    }
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::Sleep(1);
  }
  const bool counted = static_cast<int>(ticks.size()) > kTicks;
  const double took = counted ? ticks[kTicks] - ticks[0] : 0;
  double shortest = 1e9, longest = 0;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    shortest = std::min(shortest, ticks[i] - ticks[i - 1]);
    longest = std::max(longest, ticks[i] - ticks[i - 1]);
  }
  Report(counted && std::abs(took - 5000) <= 250,
         "%d ticks take %.0f ms, expected 5000 within 5 %% (%zu seen; between two: %.1f to %.1f ms)", kTicks,
         took, ticks.size() ? ticks.size() - 1 : 0, shortest, longest);
  Report(asked > 0 && unanswered == 0,
         "the window answers while ticking (%d of %d messages, slowest %.1f ms)", asked - unanswered, asked,
         slowestAnswer);
  Report(Running(magnifier) && !FindDialog(magnifier.processId),
         "Lupinara.exe is still running, without a dialog");
  if (asOn1809)
    Report(!ModelEvents(magnifier, "timer period refused").empty(), "the model refused a periodic timer");
  Stop(magnifier);
  return ExitCode();
}

}  // namespace driver
