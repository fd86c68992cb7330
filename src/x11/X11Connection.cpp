// The connection to the X display: opening it, the checks that the screen can be read, the
// shared event queue and shared memory; and the process-wide answers about the display.
#include "x11/X11Connection.h"

#include <cstdlib>

#include "rtl/Rtl.h"

namespace desktop {
namespace x11 {
namespace {

std::string CannotOpenDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "Cannot open the X display: $DISPLAY is not set";
  return "Cannot open the X display \"" + std::string(name) +
         "\" named by $DISPLAY (no X server there, or it refused the connection)";
}

std::string CannotReadScreen(const std::string& refusal) {
  const char* name = std::getenv("DISPLAY");
  return "Cannot read the screen: the X display \"" + std::string(name ? name : "") +
         "\" does not give the contents of its root window (" + refusal +
         "). This is what Xwayland does in a Wayland session, where programs may not copy the "
         "screen. Log in to an X11 session to use the magnifier, or to KDE Plasma's Wayland session.";
}

}  // namespace

X11Connection::X11Connection(SharedMemory sharedMemory) {
  InstallErrorHandlersOnce();
  display_.reset(XOpenDisplay(nullptr));
  if (!display_) throw rtl::Exception(CannotOpenDisplay());
  Display* display = display_.get();
  screen_ = DefaultScreen(display);
  root_ = RootWindow(display, screen_);
  visual_ = DefaultVisual(display, screen_);
  depth_ = DefaultDepth(display, screen_);
  layout_ = {Channel(visual_->red_mask), Channel(visual_->green_mask), Channel(visual_->blue_mask)};
  if (!layout_.red.bits || !layout_.green.bits || !layout_.blue.bits)
    throw rtl::Exception("The X display's root window has a colour-mapped visual of depth " +
                         std::to_string(depth_) + "; the magnifier needs a TrueColor visual.");

  // In a Wayland session the X server is Xwayland, whose root window has no contents: a plain
  // copy of it fails with BadMatch, while a shared-memory copy "succeeds" with black pixels. The
  // plain copy of one pixel tells, before anything else is set up or said.
  if (const std::string refusal = RefusalToCopyRoot(); !refusal.empty())
    throw rtl::Exception(CannotReadScreen(refusal));

  if (sharedMemory == SharedMemory::Off)
    sharedMemoryRefusal_ = "switched off for this connection";
  else if (!XShmQueryExtension(display))
    sharedMemoryRefusal_ = "the X server has no MIT-SHM extension";
}

// Empty when one pixel of the root window can be copied; otherwise the server's answer.
std::string X11Connection::RefusalToCopyRoot() {
  Display* display = display_.get();
  const ErrorWatch watch(display);
  const UniqueImage pixel(XGetImage(display, root_, 0, 0, 1, 1, AllPlanes, ZPixmap));
  if (pixel && !watch.Failed()) return {};
  return watch.Failed() ? watch.Text() : "no image";
}

// The attach error may reach a handler other than ours (see X11Support.h), and a server may
// attach a segment and still fail to write into it: one real copy of a pixel tells.
std::unique_ptr<SharedSegment> X11Connection::AttachSegment(std::size_t bytes, std::string& reason) {
  Display* display = display_.get();
  auto segment = SharedSegment::Create(display, bytes, reason);
  if (!segment) return nullptr;
  UniqueImageHeader probe(
      XShmCreateImage(display, visual_, depth_, ZPixmap, segment->Info()->shmaddr, segment->Info(), 1, 1));
  const ErrorWatch watch(display);
  if (!probe || !XShmGetImage(display, root_, probe.get(), 0, 0, AllPlanes) || watch.Failed()) {
    reason = watch.Failed() ? "ShmGetImage failed: " + watch.Text() : "ShmGetImage failed";
    return nullptr;
  }
  return segment;
}

void X11Connection::HandleQueuedEvents() {
  Display* display = display_.get();
  while (XEventsQueued(display, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    for (const auto& handler : eventHandlers_) handler(event);
  }
  for (const auto& step : afterEvents_) step();
}

// Xlib's default handler exits from inside whatever request noticed the broken socket, with a
// long message, and Qt adds its own; a magnifier without its display has nothing left to do, so
// it says so in one line and ends at once, without destructors that would talk to a dead server.
[[noreturn]] void ExitForLostDisplay() {
  rtl::Say("lost the connection to the X display");
  _exit(1);
}

bool X11DisplayCanShowWindows() {
  x11::InstallErrorHandlersOnce();
  const x11::UniqueDisplay display(XOpenDisplay(nullptr));
  if (!display) return false;
  const Visual* visual = DefaultVisual(display.get(), DefaultScreen(display.get()));
  return visual->red_mask && visual->green_mask && visual->blue_mask;
}

}  // namespace x11
}  // namespace desktop
