#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/DesktopTypes.h"
#include "platform/Outcome.h"

namespace framework::backend {
class FileSystem;
}

// What a platform provides behind the desktop calls of Desktop.h: the screen as a source of block
// copies, the pointer and the key state (DesktopSource), and where the platform has a faster way
// to put a window's pictures on the screen than its toolkit, a window presenter. Each platform
// makes its own (src/platform/x11, src/platform/win32); tests install an in-memory desktop.
namespace desktop {

class WindowPresenter;

// What a copy of the screen gives back: nothing when it worked, else what failed and why, as a
// file call does.
using CopyOutcome = rtl::Outcome;

// What a platform gives: the whole desktop in device pixels, the primary monitor's top-left at
// (0, 0), with negative coordinates left of or above it.
class DesktopSource {
 public:
  virtual ~DesktopSource() = default;

  // Copies the desktop block of `size` at `source` into `target` at `at`. Both rectangles are
  // already clipped to the target surface. Pixels outside every monitor are left as they are.
  // When the copy fails, the target keeps what it held and the outcome says why.
  virtual CopyOutcome CopyBlock(Point source, const PixelSurface& target, Point at, Size size) = 0;
  // Nothing while the pointer cannot be read: on Windows while the secure desktop (a UAC prompt,
  // the lock screen) has the input, or while a remote session is disconnected.
  virtual std::optional<Point> CursorPos() = 0;
  virtual bool IsKeyDown(int virtualKey) = 0;
  // The whole desktop's extent in device pixels, from (0, 0): what the screen's size means for a
  // copy, also while no monitor is switched on.
  virtual Size DesktopSize() = 0;

  // The faster way to put a window's pictures on this desktop, if it has one.
  virtual WindowPresenter* Presenter() { return nullptr; }
};

// The desktop room's state: the desktop and the file calls that it works on, and what it has
// learnt of the desktop. The application hands it its platform's desktop and file calls when it
// takes the platform. The desktop is asked for on every use, so that the platform makes its own
// only when it is first needed and one that a test installs counts at once.
void UseSystem(std::function<DesktopSource&()> desktop, framework::backend::FileSystem* files);
// The desktop of the platform that the application runs on.
DesktopSource& Desktop();
// The file calls of that platform (the device bitmap's files).
framework::backend::FileSystem& Files();
// Another desktop has taken the place of the one before: where the pointer was seen there no
// longer counts.
void DesktopReplaced();
// The pointer in device pixels; where it cannot be read, where it was last seen, so that the
// window stays where it is until it can be read again. Aborts (rtl::EAbort) while it has never
// been read.
Point PointerPosition();
// A failed copy of the screen is said once on stderr, with its reason, until a copy works again:
// the view shows white meanwhile, twenty times a second.
void NoteCopy(const CopyOutcome& outcome);

// Puts a toolkit's window on the screen on the desktop's own connection, where the toolkit's way
// costs a round trip through its own event thread on every move: a frame window of ours, above
// all others and outside the window manager's care, hosts the toolkit's window at its top-left;
// the frame moves and rises in one request; pictures go from shared memory straight into the
// toolkit's window. Positions and sizes in device pixels; windows by their native ids.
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
