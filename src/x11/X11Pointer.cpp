// The pointer on X11.
#include "x11/X11Pointer.h"

namespace desktop::x11 {

std::optional<Point> PointerReader::Read() {
  Window root = None;
  Window child = None;
  int rootX = pointer_.X;
  int rootY = pointer_.Y;
  int windowX = 0;
  int windowY = 0;
  unsigned int buttons = 0;
  // False only says the pointer is on another screen; the root coordinates are still filled in.
  XQueryPointer(connection_.display(), connection_.root(), &root, &child, &rootX, &rootY, &windowX, &windowY,
                &buttons);
  pointer_ = {rootX, rootY};
  modifiers_ = buttons;
  readAt_ = std::chrono::steady_clock::now();
  read_ = true;
  return pointer_;
}

}  // namespace desktop::x11
