#pragma once

// Before windows.h, which defines some of the desktop calls' names as macros.
#include "backend/Backend.h"
#include "framework/Framework.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

#include "rtl/Rtl.h"
#include "win32/Win32Support.h"

namespace framework::backend::win32 {

class Win32TimerPeer;
class HeldMoves;

// The timers whose high-resolution timer runs, which the platform owns and the message loop
// waits for; each timer peer joins while it runs.
class TimerList {
 public:
  void Add(Win32TimerPeer* timer);
  void Remove(Win32TimerPeer* timer);
  bool Contains(const Win32TimerPeer* timer) const;
  const std::vector<Win32TimerPeer*>& Running() const { return timers_; }
  // The refusal of a high-resolution timer, said on stderr once, not per timer.
  rtl::SaidOnce refusal;
  // While the user's session is locked or disconnected (the forms' windows hear it), the timers
  // do not fire: the pointer and the screen are refused then, or a disconnected session's copies
  // come back black without an error.
  bool sessionLocked = false;
  bool sessionDisconnected = false;
  bool SessionAway() const { return sessionLocked || sessionDisconnected; }

 private:
  std::vector<Win32TimerPeer*> timers_;
};

// Windows rounds SetTimer's interval up to the system timer's period (15.6 ms unless a program
// asks for less, which since Windows 10 2004 no longer speeds up other programs' timers): 50 ms
// becomes 62.5. A high-resolution waitable timer keeps the interval; the message loop waits for
// it together with the messages. SetTimer stays as well, at the same interval, for the loops
// that are not ours (the error dialog's): its message fires the tick only when the waitable
// timer has come due and our loop has not seen it, and alone where the system refuses the
// high-resolution flag (before Windows 10 1803). Windows 10 1809 makes high-resolution timers but
// refuses them a period: there the timer is armed once for each tick, on a schedule of its own.
class Win32TimerPeer : public TimerPeer {
 public:
  // A tick's moves are held (`moves`) until it reads the screen or ends.
  Win32TimerPeer(std::shared_ptr<TimerList> running, std::shared_ptr<HeldMoves> moves,
                 std::function<void()> onTimer);
  ~Win32TimerPeer() override;

  void Start(int intervalMilliseconds) override;
  void Stop() override;

  // Null where the system refused a high-resolution timer.
  HANDLE Waitable() const { return waitable_.Get(); }
  // The waitable timer came due (the loop's wait has already reset it), or the plain timer's
  // message arrived.
  void Fire();
  void OnPlainTimer();

 private:
  // Arms the high-resolution timer once, for the next due time on the schedule; false when the
  // system refuses.
  bool ArmOnce();
  // Goes on with the plain timer alone, telling why once.
  void GiveUpWaitable(const std::string& why);

  static constexpr UINT_PTR kTimerId = 1;
  std::shared_ptr<TimerList> running_;
  std::shared_ptr<HeldMoves> moves_;
  std::function<void()> onTimer_;
  win32::Window window_;
  win32::KernelHandle waitable_;
  bool firing_ = false;
  // Armed once for each tick instead of periodically.
  bool armedOnce_ = false;
  // In 100 ns units of the performance counter's clock.
  LONGLONG interval_ = 0;
  LONGLONG nextDue_ = 0;
};

}  // namespace framework::backend::win32
