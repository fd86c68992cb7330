#pragma once

// The window presenter: a display's faster way to put a toolkit's windows and pictures on the
// screen than the toolkit's own. The X11 room makes one (FramePresenter); the Qt back end is
// handed it by its display and calls it, knowing nothing of X11.
#include <cstdint>
#include <string>

#include "desktop/DesktopTypes.h"

namespace desktop {

// Puts a toolkit's window on the screen on the connection that the screen is read on, where the
// toolkit's way costs a round trip through its own event thread on every move: a frame window of
// ours, above all others and outside the window manager's care, hosts the toolkit's window at its
// top-left; the frame moves and rises in one request; pictures go from shared memory straight into
// the toolkit's window. Positions and sizes in device pixels; windows by their native ids.
class WindowPresenter {
 public:
  // The names that programs looking for the window (a window list, a test) find on the frame.
  struct Identity {
    std::string title;
    std::string instanceName;
    std::string className;
  };

  virtual ~WindowPresenter() = default;

  // A hidden frame at `at`; 0 when none can be made.
  virtual std::uintptr_t CreateFrame(Point at, Size size, const Identity& identity) = 0;
  virtual void DestroyFrame(std::uintptr_t frame) = 0;
  virtual void SetFrameTitle(std::uintptr_t frame, const std::string& title) = 0;
  virtual void ResizeFrame(std::uintptr_t frame, Size size) = 0;
  // Shows the frame above all others, or hides it.
  virtual void ShowFrame(std::uintptr_t frame) = 0;
  virtual void HideFrame(std::uintptr_t frame) = 0;
  // Gives the keyboard to `window`, a window inside a frame, once its toolkit has shown it.
  virtual void FocusWhenShown(std::uintptr_t window) = 0;
  // While `window`, a top-level window of the program's own (its error dialog), is open, frames
  // rise only to just below it, so that they never cover it; 0 lets them rise above all again.
  virtual void KeepFramesBelow(std::uintptr_t window) = 0;
  // Gives the keyboard to `window`, a window inside a frame, once `dialog` (a top-level window of
  // the program's own, just closed) has left the screen and the window manager's care: a window
  // manager gives the keyboard to a window of its own choosing then, which would come after ours.
  virtual void FocusAfterClosed(std::uintptr_t dialog, std::uintptr_t window) = 0;

  // Places a frame at `at`, above its siblings. Inside a batch only the last place asked for a
  // frame goes out, and before the next copy of the screen reads what the move uncovered, with
  // the next presented picture, or when the batch ends; outside a batch it goes out at once.
  virtual void PlaceWindow(std::uintptr_t frame, Point at) = 0;
  virtual void BeginBatch() = 0;
  virtual void EndBatch() = 0;

  // A picture that changes twenty times a second, into a window of the same display: the caller
  // writes it in place and the presenter sends it without another copy. FrameBuffer gives
  // `size.Width` × `size.Height` pixels, 0x00RRGGBB, rows top first and no padding, or null when
  // pictures of that size cannot be presented. PresentFrame draws the picture at the window's
  // top-left, clipped to the window; false when the window cannot take it (another depth, gone),
  // and the caller then paints its own way.
  virtual std::uint32_t* FrameBuffer(Size size) = 0;
  virtual bool PresentFrame(std::uintptr_t window, Size size) = 0;
};

// Holds a presenter's batch for its lifetime: an event's moves leave together, once.
class PresenterBatch {
 public:
  explicit PresenterBatch(WindowPresenter* presenter) : presenter_(presenter) {
    if (presenter_) presenter_->BeginBatch();
  }
  ~PresenterBatch() {
    if (presenter_) presenter_->EndBatch();
  }
  PresenterBatch(const PresenterBatch&) = delete;
  PresenterBatch& operator=(const PresenterBatch&) = delete;

 private:
  WindowPresenter* presenter_;
};

}  // namespace desktop
