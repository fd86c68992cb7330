#pragma once

// What the small X clients of the tests and benchmarks share: owners for Xlib's resources and a
// connection that survives the errors of windows and clients that vanish while it looks at them.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace xclient {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using UniqueDisplay = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* memory) const { XFree(memory); }
};

// A window or client that goes away between two requests answers BadWindow or BadValue; that
// only means "not this one".
inline int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Opens $DISPLAY, or ends the tool with one line naming it.
inline UniqueDisplay OpenOrExit(const char* tool) {
  UniqueDisplay display(XOpenDisplay(nullptr));
  if (!display) {
    std::fprintf(stderr, "%s: cannot open the X display\n", tool);
    std::exit(1);
  }
  XSetErrorHandler(IgnoreXError);
  return display;
}

}  // namespace xclient
