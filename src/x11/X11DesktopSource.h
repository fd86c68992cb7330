#pragma once

// The X11 back end's parts on one connection, and the desktop that the framework sees over them.
// The X11 room's one header for the rest of the program: the desktop source, the parts it is
// made of, and the display's process-wide answers.
#include "desktop/Desktop.h"
#include "x11/X11Connection.h"
#include "x11/X11Display.h"
#include "x11/X11Keyboard.h"
#include "x11/X11Pointer.h"
#include "x11/X11Presenter.h"
#include "x11/X11ScreenReader.h"

namespace desktop::x11 {

// Made together and in this order, once: the connection first, which each part registers its
// events and steps with; the presenter's step then runs before every read of the reader's.
struct X11Parts {
  // Opens the display named by $DISPLAY; throws rtl::Exception with a clear message when it
  // cannot be opened or its screen cannot be read.
  explicit X11Parts(SharedMemory sharedMemory = SharedMemory::On)
      : connection(sharedMemory), keyboard(connection, pointer), reader(connection), presenter(connection) {}
  X11Parts(const X11Parts&) = delete;
  X11Parts& operator=(const X11Parts&) = delete;

  X11Connection connection;
  PointerReader pointer{connection};
  KeyboardState keyboard;
  ScreenReader reader;
  FramePresenter presenter;
};

// The desktop services (copy, pointer, keys, extent) as the framework asks for them.
class X11DesktopSource : public DesktopSource {
 public:
  explicit X11DesktopSource(X11Parts& parts)
      : reader_(parts.reader), pointer_(parts.pointer), keyboard_(parts.keyboard) {}

  CopyOutcome CopyBlock(Point source, const PixelSurface& target, Point at, Size size) override {
    return reader_.CopyBlock(source, target, at, size);
  }
  std::optional<Point> CursorPos() override { return pointer_.Read(); }
  bool IsKeyDown(int virtualKey) override { return keyboard_.IsKeyDown(virtualKey); }
  Size DesktopSize() override { return reader_.RootSize(); }

 private:
  ScreenReader& reader_;
  PointerReader& pointer_;
  KeyboardState& keyboard_;
};

}  // namespace desktop::x11
