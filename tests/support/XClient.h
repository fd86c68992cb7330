#pragma once

// What the small X clients of the tests and benchmarks share: the program's owners for Xlib's
// resources and a connection that survives the errors of windows and clients that vanish while it
// looks at them.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "x11/X11Owners.h"

namespace xclient {

using desktop::x11::UniqueDisplay;
using desktop::x11::XFreeDeleter;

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
