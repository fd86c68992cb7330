#pragma once

// The screen on X11 as a source of block copies of the root window: MIT-SHM when the server
// offers it, plain GetImage otherwise; a block that nothing has drawn over since it was read is
// answered from the copy held of it.
#include <X11/extensions/Xdamage.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "x11/X11Connection.h"

namespace desktop::x11 {

class ScreenReader {
 public:
  explicit ScreenReader(X11Connection& connection);
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Runs the connection's steps before the screen is read first, whether or not the block is
  // then read from the screen.
  CopyOutcome CopyBlock(Point source, const PixelSurface& target, Point at, Size size);
  // The root window's size, kept up to date by its ConfigureNotify.
  Size RootSize() {
    connection_.HandleQueuedEvents();
    return {rootWidth_, rootHeight_};
  }

 private:
  void StartDamageReports();
  void FallBackToPlain(std::string reason);
  CopyOutcome CopyShared(int x, int y, int width, int height, const PixelSurface& target, Point to);
  CopyOutcome CopyPlain(int x, int y, int width, int height, const PixelSurface& target, Point to);
  void HandleEvent(const XEvent& event);
  void SubtractDamage();
  void HoldBlock(const PixelSurface& target, Point to, int x, int y, int width, int height);
  bool AnswerFromHeld(const PixelSurface& target, Point to, int x, int y, int width, int height);

  X11Connection& connection_;
  int rootWidth_ = 0;
  int rootHeight_ = 0;
  std::unique_ptr<SharedSegment> segment_;  // null: plain copies

  // A pointer at rest over a still screen asks for the same block tick after tick. The DAMAGE
  // extension reports every part of the screen drawn since our last subtract (each part once, in
  // our event queue, read with the next reply); the block of the last copy is held, in the
  // target's layout, until a report touches it or our own requests change the screen, and a copy
  // of the same block is answered from it.
  Damage damage_ = None;  // None: the server has no DAMAGE, and every copy reads the screen
  int damageEventType_ = -1;
  bool damageToSubtract_ = false;
  struct HeldBlock {
    bool valid = false;
    std::uint64_t ownChanges = 0;             // the connection's count of them when read
    int x = 0, y = 0, width = 0, height = 0;  // on the root window
    std::vector<std::uint8_t> rows;           // blue, green, red; top row first
  } held_;
};

}  // namespace desktop::x11
