#pragma once

// The X11 desktop: the screen source (copy, pointer, keys) and the window presenter, one object on
// one connection, so that a window's move reaches the server before the copy that must not see it.
// Its rooms: X11Desktop.cpp (connection, copies, pointer, events), X11Keys.cpp (the key map),
// X11Presenter.cpp (the frame window, its moves and its pictures).
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>

#include <array>
#include <bit>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DesktopSource.h"
#include "platform/x11/X11Support.h"

namespace desktop::x11 {

// --- Pixel conversion ---------------------------------------------------------------------------

struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;

  explicit Channel(unsigned long m = 0)
      : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}

  std::uint8_t From(unsigned long pixel) const {
    const unsigned long value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    return static_cast<std::uint8_t>(value * 255 / ((1ul << bits) - 1));
  }
};

struct PixelLayout {
  Channel red, green, blue;
  // The common case on every current server: 32 bits a pixel, bytes B, G, R, unused.
  bool IsBgrx(const XImage& image) const {
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && red.mask == 0xff0000 &&
           green.mask == 0x00ff00 && blue.mask == 0x0000ff;
  }
};

// XKB numbers the keyboard's layouts (groups) 0 to 3; one key may carry fewer of them than the
// keyboard has.
constexpr int kGroups = XkbNumKbdGroups;

class X11Desktop final : public DesktopSource, public WindowPresenter {
 public:
  X11Desktop();

  CopyOutcome CopyBlock(Point source, const PixelSurface& target, Point at, Size size) override;
  std::optional<Point> CursorPos() override;
  bool IsKeyDown(int virtualKey) override;
  // The root window's size, kept up to date by its ConfigureNotify.
  Size DesktopSize() override {
    HandleQueuedEvents();
    return {rootWidth_, rootHeight_};
  }
  WindowPresenter* Presenter() override { return this; }
  // How many copies read the screen, rather than answering from the block held since the last
  // one: a figure for the benchmark and the tests.
  std::uint64_t ScreenReads() const { return screenReads_; }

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
  std::string RefusalToCopyRoot();
  void StartSharedMemory();
  std::unique_ptr<SharedSegment> AttachSegment(std::size_t bytes, std::string& reason);
  void FallBackToPlain(const std::string& reason);
  CopyOutcome CopyShared(int x, int y, int width, int height, const PixelSurface& target, Point to);
  CopyOutcome CopyPlain(int x, int y, int width, int height, const PixelSurface& target, Point to);
  void HandleQueuedEvents();
  void StartDamageReports();
  void HoldBlock(const PixelSurface& target, Point to, int x, int y, int width, int height);
  bool AnswerFromHeld(const PixelSurface& target, Point to, int x, int y, int width, int height);
  void ReadKeyboardMapping();
  bool ReadXkbKeyMapping();
  void ReadCoreKeyMapping();
  void ReadModifierMasks();
  void ReadActiveGroup();
  void SendPlacement();
  unsigned int StackFrame(Window frame, XWindowChanges& changes);

  UniqueDisplay display_;
  Window root_ = None;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  int rootWidth_ = 0;
  int rootHeight_ = 0;
  int xkbEventType_ = -1;  // -1: the server has no XKB
  PixelLayout layout_;
  std::unique_ptr<SharedSegment> segment_;  // null: plain copies
  std::uint64_t screenReads_ = 0;

  // A pointer at rest over a still screen asks for the same block tick after tick. The DAMAGE
  // extension reports every part of the screen drawn since our last subtract (each part once, in
  // our event queue, read with the next reply); the block of the last copy is held, in the
  // target's layout, until a report touches it, and a copy of the same block is answered from it.
  Damage damage_ = None;  // None: the server has no DAMAGE, and every copy reads the screen
  int damageEventType_ = -1;
  bool damageToSubtract_ = false;
  struct HeldBlock {
    bool valid = false;
    int x = 0, y = 0, width = 0, height = 0;  // on the root window
    std::vector<std::uint8_t> rows;           // blue, green, red; top row first
  } held_;

  // Frames for a window, in a segment of their own: the copies' segment is busy in the middle
  // of a tick.
  std::unique_ptr<SharedSegment> frameSegment_;
  UniqueImageHeader frameImage_;  // over frameSegment_, of the last frame's size
  unsigned long framePutRequest_ = 0;  // the put that still reads the segment; 0 for none
  bool framesRefused_ = false;  // the server could not attach a segment for frames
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
  void HandleDialogEvent(const XEvent& event);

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
  void WaitForCompositorWhereVacated(Point source, Size size);

  // By active group, then keycode: the virtual key that the key counts as, 0 for none.
  std::array<std::array<std::uint8_t, 256>, kGroups> virtualKeyOfCode_{};
  std::array<unsigned int, 256> modifierMaskOf_{};  // by virtual key: 0 for keys that are no modifier
  std::bitset<256> keysDown_;
  int activeGroup_ = 0;  // the keyboard's effective group, kept by the server's notices
  std::chrono::steady_clock::time_point keysReadAt_;
  bool keysRead_ = false;

  Point pointer_;
  // The modifier state that came with the last pointer reply: Ctrl and Alt without a round trip
  // of their own, which is all a tick asks for unless both are held.
  unsigned int pointerModifiers_ = 0;
  std::chrono::steady_clock::time_point pointerReadAt_;
  bool pointerRead_ = false;
};


}  // namespace desktop::x11
