#pragma once

#include <windows.h>

#include <algorithm>
#include <vector>

namespace framework::backend::win32 {

// The forms' moves while a tick runs. A tick sets the window's left and then its top: held, the
// two leave as one SetWindowPos, so that the window is never shown, nor composed, at the new
// left and the old top. Held moves leave before the screen is read (the window must be out of
// the way of the block it shows) or when the tick ends. Outside a tick a move leaves at once.
class HeldMoves {
 public:
  // Holds the moves for its lifetime; nested, the outermost one sends them.
  class Batch {
   public:
    explicit Batch(HeldMoves& moves) : moves_(moves) { ++moves_.depth_; }
    ~Batch() {
      if (--moves_.depth_ == 0) moves_.Send();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    HeldMoves& moves_;
  };

  void Move(HWND window, POINT at) {
    const auto held =
        std::find_if(held_.begin(), held_.end(), [window](const Held& h) { return h.window == window; });
    if (held != held_.end())
      held->at = at;
    else
      held_.push_back({window, at});
    if (depth_ == 0) Send();
  }

  // Sends what is held, one SetWindowPos a window; none for a window already there (a pointer at
  // rest), which would only cost the window manager's messages every tick.
  void Send() {
    for (const Held& held : held_) {
      RECT now{};
      if (::GetWindowRect(held.window, &now) && now.left == held.at.x && now.top == held.at.y) continue;
      ::SetWindowPos(held.window, nullptr, held.at.x, held.at.y, 0, 0,
                     SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOSIZE);
    }
    held_.clear();
  }

 private:
  struct Held {
    HWND window;
    POINT at;
  };
  std::vector<Held> held_;
  int depth_ = 0;
};

}  // namespace framework::backend::win32
