#pragma once

// The window presenter on X11: the frame window that hosts Qt's, its moves and raises, the wait
// for a compositing manager, the keyboard for the window inside, and pictures put into a window
// straight from shared memory.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/Desktop.h"
#include "x11/X11Connection.h"

namespace desktop::x11 {

class FramePresenter final : public WindowPresenter {
 public:
  // Hands the connection the step that sends a held move before each read of the screen.
  explicit FramePresenter(X11Connection& connection);
  FramePresenter(const FramePresenter&) = delete;
  FramePresenter& operator=(const FramePresenter&) = delete;

  std::uintptr_t CreateFrame(Point at, Size size, const Identity& identity) override;
  void DestroyFrame(std::uintptr_t frame) override;
  void SetFrameTitle(std::uintptr_t frame, const std::string& title) override;
  void ResizeFrame(std::uintptr_t frame, Size size) override;
  void ShowFrame(std::uintptr_t frame) override;
  void HideFrame(std::uintptr_t frame) override;
  void FocusWhenShown(std::uintptr_t window) override;
  void KeepFramesBelow(std::uintptr_t window) override { keepBelow_ = static_cast<Window>(window); }
  void FocusAfterClosed(std::uintptr_t dialog, std::uintptr_t window) override;
  void PlaceWindow(std::uintptr_t frame, Point at) override;
  void BeginBatch() override { ++batchDepth_; }
  void EndBatch() override;
  std::uint32_t* FrameBuffer(Size size) override;
  bool PresentFrame(std::uintptr_t window, Size size) override;

 private:
  void HandleEvent(const XEvent& event);
  void HandleDialogEvent(const XEvent& event);
  void SendPlacement();
  unsigned int StackFrame(Window frame, XWindowChanges& changes);
  void WaitForCompositorWhereVacated(Point source, Size size);

  X11Connection& connection_;

  // Frames for a window, in a segment of their own: the copies' segment is busy in the middle
  // of a tick.
  std::unique_ptr<SharedSegment> frameSegment_;
  UniqueImageHeader frameImage_;       // over frameSegment_, of the last frame's size
  unsigned long framePutRequest_ = 0;  // the put that still reads the segment; 0 for none
  bool framesRefused_ = false;         // the server could not attach a segment for frames
  UniqueGc frameGc_;
  std::uintptr_t frameWindow_ = 0;  // the window last presented into, and whether it can take
  bool frameWindowFits_ = false;    // our frames: the root window's depth and visual

  // The last place asked for a window and not yet sent.
  struct Placement {
    Window window = None;
    Point at;
  };
  std::optional<Placement> placement_;
  int batchDepth_ = 0;
  bool movedSinceFlush_ = false;  // a move went into Xlib's buffer since the last batch's flush
  // The window that FocusWhenShown waits for Qt to map, on its own connection.
  Window focusWhenMapped_ = None;
  // The program's own window that frames stay below while it is open (KeepFramesBelow).
  Window keepBelow_ = None;
  // The closed dialog that FocusAfterClosed waits for, its parent as last seen (a window
  // manager's frame until the manager lets it go), and the window to focus then.
  struct FocusAfterDialog {
    Window dialog = None;
    Window parent = None;
    Window focusTo = None;
  };
  std::optional<FocusAfterDialog> focusAfterDialog_;

  // Where the window last sent to a place stood before, until the next copy has looked: under
  // a compositing manager the root window shows it there until the manager has drawn the move.
  struct Area {
    Point at;
    Size size;
  };
  Window placedWindow_ = None;
  Area placedArea_;
  std::optional<Area> vacated_;
  Atom compositorSelection_ = None;  // owned by the running compositing manager, if any
};

}  // namespace desktop::x11
