#pragma once

// Owners of a display connection and of what Xlib hands out to be freed: plain Xlib, so that the
// small X clients of the tests and benchmarks use the same ones.
#include <X11/Xlib.h>

#include <memory>

namespace desktop::x11 {

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using UniqueDisplay = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
  void operator()(void* memory) const { XFree(memory); }
};

}  // namespace desktop::x11
