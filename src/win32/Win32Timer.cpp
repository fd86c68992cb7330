// The timer: a message-only window's SetTimer and a high-resolution waitable timer.
#include "win32/Win32Timer.h"

#include <algorithm>

#include "rtl/Rtl.h"
#include "win32/Win32Moves.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace framework::backend::win32 {

namespace {

constexpr wchar_t kTimerClass[] = L"LupinaraTimer";

LRESULT CALLBACK TimerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    if (auto* timer = reinterpret_cast<Win32TimerPeer*>(::GetWindowLongPtrW(window, GWLP_USERDATA)))
      timer->OnPlainTimer();
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Now, in 100 ns units, on the performance counter's clock.
LONGLONG HundredNanoseconds() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER perSecond{};
    ::QueryPerformanceFrequency(&perSecond);
    return perSecond.QuadPart;
  }();
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return static_cast<LONGLONG>(static_cast<long double>(now.QuadPart) * 10000000 / frequency);
}

void RegisterTimerClass() {
  WNDCLASSEXW timer{};
  timer.cbSize = sizeof timer;
  timer.lpfnWndProc = TimerProcedure;
  timer.hInstance = win32::Instance();
  timer.lpszClassName = kTimerClass;
  win32::RegisterWindowClass(timer);
}

}  // namespace

void TimerList::Add(Win32TimerPeer* timer) {
  if (!Contains(timer)) timers_.push_back(timer);
}

void TimerList::Remove(Win32TimerPeer* timer) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
}

bool TimerList::Contains(const Win32TimerPeer* timer) const {
  return std::find(timers_.begin(), timers_.end(), timer) != timers_.end();
}

Win32TimerPeer::Win32TimerPeer(std::shared_ptr<TimerList> running, std::shared_ptr<HeldMoves> moves,
                               std::function<void()> onTimer)
    : running_(std::move(running)), moves_(std::move(moves)), onTimer_(std::move(onTimer)) {
  RegisterTimerClass();
  // A message-only window of its own, so that the timer lives as long as this peer does.
  window_.Reset(::CreateWindowExW(0, kTimerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  win32::Instance(), nullptr));
  if (!window_) throw rtl::Exception(win32::LastErrorMessage("Creating the timer's window"));
  ::SetWindowLongPtrW(window_.Get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  waitable_.Reset(
      ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
  if (!waitable_) GiveUpWaitable(win32::LastErrorMessage("Making a high-resolution timer"));
}

void Win32TimerPeer::GiveUpWaitable(const std::string& why) {
  waitable_.Reset();
  running_->Remove(this);
  running_->refusal.Say(why + "; the ticks follow the system timer's period");
}

Win32TimerPeer::~Win32TimerPeer() {
  Stop();
  ::SetWindowLongPtrW(window_.Get(), GWLP_USERDATA, 0);
}

void Win32TimerPeer::Start(int intervalMilliseconds) {
  const int interval = std::max(intervalMilliseconds, 1);
  if (!::SetTimer(window_.Get(), kTimerId, static_cast<UINT>(interval), nullptr))
    throw rtl::Exception(win32::LastErrorMessage("Starting a timer"));
  if (!waitable_) return;
  interval_ = static_cast<LONGLONG>(interval) * 10000;
  // Negative: relative to now, in units of 100 ns.
  LARGE_INTEGER due{};
  due.QuadPart = -interval_;
  armedOnce_ = !::SetWaitableTimerEx(waitable_.Get(), &due, interval, nullptr, nullptr, nullptr, 0);
  if (armedOnce_) {
    nextDue_ = HundredNanoseconds();
    if (!ArmOnce()) return GiveUpWaitable(win32::LastErrorMessage("Starting a high-resolution timer"));
  }
  running_->Add(this);
}

bool Win32TimerPeer::ArmOnce() {
  // Due times follow the schedule, so that a late tick does not delay the ones after it; ticks
  // missed altogether (the system asleep) are not made up.
  const LONGLONG now = HundredNanoseconds();
  nextDue_ += interval_;
  if (nextDue_ <= now) nextDue_ = now + interval_;
  // Relative, from the performance counter's clock: a change of the wall clock does not move it.
  LARGE_INTEGER due{};
  due.QuadPart = -(nextDue_ - now);
  return ::SetWaitableTimerEx(waitable_.Get(), &due, 0, nullptr, nullptr, nullptr, 0) != FALSE;
}

void Win32TimerPeer::Stop() {
  ::KillTimer(window_.Get(), kTimerId);
  if (waitable_) ::CancelWaitableTimer(waitable_.Get());
  running_->Remove(this);
}

void Win32TimerPeer::Fire() {
  if (armedOnce_ && waitable_ && !ArmOnce())
    GiveUpWaitable(win32::LastErrorMessage("Arming a high-resolution timer"));
  // A tick that opens a dialog runs a loop of its own, which may dispatch the next tick's
  // message: the handler never runs inside itself.
  if (firing_ || running_->SessionAway()) return;
  firing_ = true;
  const rtl::AtScopeExit done([this] { firing_ = false; });
  const HeldMoves::Batch oneMoveATick(*moves_);
  // The framework guards the tick itself (Backend.h).
  onTimer_();
}

void Win32TimerPeer::OnPlainTimer() {
  if (!waitable_ || ::WaitForSingleObject(waitable_.Get(), 0) == WAIT_OBJECT_0) Fire();
}

}  // namespace framework::backend::win32
