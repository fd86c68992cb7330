// The window presenter on X11: the frame window that hosts Qt's, its moves and raises, the wait
// for a compositing manager, the keyboard for the window inside, and pictures put into a window
// straight from shared memory.
#include "x11/X11Presenter.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace desktop::x11 {

FramePresenter::FramePresenter(X11Connection& connection) : connection_(connection) {
  compositorSelection_ = XInternAtom(connection_.display(),
                                     ("_NET_WM_CM_S" + std::to_string(connection_.screen())).c_str(), False);
  connection_.OnEvent([this](const XEvent& event) { HandleEvent(event); });
  // The contract with the screen reader: a move held back in a batch leaves before the next read
  // of the screen, which then does not show the window where it stood.
  connection_.BeforeScreenRead([this](Point source, Size size) {
    SendPlacement();
    WaitForCompositorWhereVacated(source, size);
  });
}

void FramePresenter::HandleEvent(const XEvent& event) {
  if (focusAfterDialog_) HandleDialogEvent(event);
  if (event.type == MapNotify && event.xmap.window == focusWhenMapped_) {
    focusWhenMapped_ = None;
    XSetInputFocus(connection_.display(), event.xmap.window, RevertToParent, CurrentTime);
  }
}

std::uint32_t* FramePresenter::FrameBuffer(Size size) {
  if (!connection_.SharedMemoryUsable() || framesRefused_ || size.Width <= 0 || size.Height <= 0)
    return nullptr;
  Display* display = connection_.display();
  // The server reads the segment while it carries out the put, and answers our requests in
  // order: any reply since then (a tick asks for the pointer first) says the put is done. Only
  // without one does the segment cost a round trip before it is written again.
  if (framePutRequest_ && LastKnownRequestProcessed(display) < framePutRequest_) XSync(display, False);
  framePutRequest_ = 0;
  if (frameImage_ && frameImage_->width == size.Width && frameImage_->height == size.Height)
    return reinterpret_cast<std::uint32_t*>(frameImage_->data);

  frameImage_.reset();
  UniqueImageHeader image(XShmCreateImage(display, connection_.visual(), connection_.depth(), ZPixmap,
                                          nullptr, nullptr, static_cast<unsigned>(size.Width),
                                          static_cast<unsigned>(size.Height)));
  if (!image || !connection_.layout().IsBgrx(*image) || image->bytes_per_line != size.Width * 4)
    return nullptr;
  const std::size_t bytes = std::size_t(image->bytes_per_line) * static_cast<std::size_t>(size.Height);
  if (!frameSegment_ || bytes > frameSegment_->Bytes()) {
    frameSegment_.reset();
    std::string reason;
    frameSegment_ = connection_.AttachSegment(bytes, reason);
    if (!frameSegment_) {
      // The window is then painted the slower way; asking again every tick would cost more.
      framesRefused_ = true;
      return nullptr;
    }
  }
  image->data = frameSegment_->Info()->shmaddr;
  image->obdata = reinterpret_cast<char*>(frameSegment_->Info());
  frameImage_ = std::move(image);
  return reinterpret_cast<std::uint32_t*>(frameImage_->data);
}

bool FramePresenter::PresentFrame(std::uintptr_t window, Size size) {
  if (!frameImage_ || frameImage_->width != size.Width || frameImage_->height != size.Height || !window)
    return false;
  Display* display = connection_.display();
  if (window != frameWindow_) {
    frameWindow_ = window;
    const ErrorWatch watch(display);
    XWindowAttributes attributes;
    frameWindowFits_ = XGetWindowAttributes(display, static_cast<Window>(window), &attributes) &&
                       !watch.Failed() && attributes.depth == connection_.depth() && attributes.visual &&
                       attributes.visual->visualid == connection_.visual()->visualid;
  }
  if (!frameWindowFits_) return false;
  SendPlacement();
  if (!frameGc_.get()) {
    GC gc = XCreateGC(display, connection_.root(), 0, nullptr);
    if (!gc) return false;
    XSetGraphicsExposures(display, gc, False);
    frameGc_.reset(display, gc);
  }
  // Without a completion event: FrameBuffer learns from the request's number that it is done.
  XShmPutImage(display, static_cast<Window>(window), frameGc_.get(), frameImage_.get(), 0, 0, 0, 0,
               static_cast<unsigned>(size.Width), static_cast<unsigned>(size.Height), False);
  framePutRequest_ = NextRequest(display) - 1;
  XFlush(display);
  return true;
}

// --- The window presenter ------------------------------------------------------------------------

std::uintptr_t FramePresenter::CreateFrame(Point at, Size size, const Identity& identity) {
  Display* display = connection_.display();
  XSetWindowAttributes attributes{};
  // No background: Qt's window covers the frame, and the frame is never painted.
  attributes.background_pixmap = None;
  attributes.override_redirect = True;
  // Qt's window mapped inside it, for FocusWhenShown.
  attributes.event_mask = SubstructureNotifyMask;
  const ErrorWatch watch(display);
  const Window frame =
      XCreateWindow(display, connection_.root(), at.X, at.Y, static_cast<unsigned>(std::max(size.Width, 1)),
                    static_cast<unsigned>(std::max(size.Height, 1)), 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWBackPixmap | CWOverrideRedirect | CWEventMask, &attributes);
  XClassHint names{};
  std::string instanceName = identity.instanceName;
  std::string className = identity.className;
  names.res_name = instanceName.data();
  names.res_class = className.data();
  // WM_CLIENT_MACHINE and WM_CLASS come with the standard properties.
  Xutf8SetWMProperties(display, frame, identity.title.c_str(), identity.title.c_str(), nullptr, 0, nullptr,
                       nullptr, &names);
  SetFrameTitle(frame, identity.title);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, frame, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // Qt puts its window into the frame on its own connection: the frame has to exist by then.
  XSync(display, False);
  if (!frame || watch.Failed()) return 0;
  placedWindow_ = frame;
  placedArea_ = {at, size};
  return frame;
}

void FramePresenter::DestroyFrame(std::uintptr_t frame) {
  if (!frame) return;
  if (placement_ && placement_->window == static_cast<Window>(frame)) placement_.reset();
  if (placedWindow_ == static_cast<Window>(frame)) placedWindow_ = None;
  XDestroyWindow(connection_.display(), static_cast<Window>(frame));
  XFlush(connection_.display());
}

void FramePresenter::SetFrameTitle(std::uintptr_t frame, const std::string& title) {
  Display* display = connection_.display();
  Xutf8SetWMProperties(display, static_cast<Window>(frame), title.c_str(), title.c_str(), nullptr, 0, nullptr,
                       nullptr, nullptr);
  XChangeProperty(display, static_cast<Window>(frame), XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XFlush(display);
}

void FramePresenter::ResizeFrame(std::uintptr_t frame, Size size) {
  XResizeWindow(connection_.display(), static_cast<Window>(frame),
                static_cast<unsigned>(std::max(size.Width, 1)),
                static_cast<unsigned>(std::max(size.Height, 1)));
  if (placedWindow_ == static_cast<Window>(frame)) placedArea_.size = size;
  XFlush(connection_.display());
}

void FramePresenter::ShowFrame(std::uintptr_t frame) {
  // Raised and mapped before Qt maps its window inside, so that Qt's window is viewable as soon
  // as it is mapped and can take the keyboard.
  SendPlacement();
  XWindowChanges changes{};
  const unsigned int stacking = StackFrame(static_cast<Window>(frame), changes);
  XConfigureWindow(connection_.display(), static_cast<Window>(frame), stacking, &changes);
  XMapWindow(connection_.display(), static_cast<Window>(frame));
  connection_.NoteOwnScreenChange();
  XFlush(connection_.display());
}

void FramePresenter::HideFrame(std::uintptr_t frame) {
  XUnmapWindow(connection_.display(), static_cast<Window>(frame));
  XFlush(connection_.display());
  connection_.NoteOwnScreenChange();
}

// Qt maps its window on its own connection, so a focus request of ours could reach the server
// first and fail: unless the window is viewable already, the focus goes to it when the server
// says that it has been mapped.
void FramePresenter::FocusWhenShown(std::uintptr_t window) {
  Display* display = connection_.display();
  XWindowAttributes attributes;
  const ErrorWatch watch(display);
  if (!XGetWindowAttributes(display, static_cast<Window>(window), &attributes) || watch.Failed()) return;
  if (attributes.map_state == IsViewable) {
    focusWhenMapped_ = None;
    XSetInputFocus(display, static_cast<Window>(window), RevertToParent, CurrentTime);
    XFlush(display);
    return;
  }
  focusWhenMapped_ = static_cast<Window>(window);
}

void FramePresenter::FocusAfterClosed(std::uintptr_t dialog, std::uintptr_t window) {
  Display* display = connection_.display();
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  XWindowAttributes attributes{};
  const ErrorWatch watch(display);
  // Its unmapping, reparenting and end from here on tell when it is gone; the questions after
  // this request tell what happened before.
  XSelectInput(display, static_cast<Window>(dialog), StructureNotifyMask);
  const bool known = XQueryTree(display, static_cast<Window>(dialog), &root, &parent, &children, &count) &&
                     XGetWindowAttributes(display, static_cast<Window>(dialog), &attributes) &&
                     !watch.Failed();
  if (children) XFree(children);
  // Gone already, or unmapped and in no window manager's frame: nobody else will move the focus.
  if (!known || (parent == connection_.root() && attributes.map_state == IsUnmapped)) {
    focusAfterDialog_.reset();
    FocusWhenShown(window);
    return;
  }
  focusAfterDialog_ = FocusAfterDialog{static_cast<Window>(dialog), parent, static_cast<Window>(window)};
}

// A window manager lets a closed dialog go by putting it back on the root window; without one it
// is gone when unmapped.
void FramePresenter::HandleDialogEvent(const XEvent& event) {
  FocusAfterDialog& waiting = *focusAfterDialog_;
  bool released = false;
  if (event.type == ReparentNotify && event.xreparent.window == waiting.dialog) {
    waiting.parent = event.xreparent.parent;
    released = waiting.parent == connection_.root();
  } else if (event.type == UnmapNotify && event.xunmap.window == waiting.dialog) {
    released = waiting.parent == connection_.root();
  } else if (event.type == DestroyNotify && event.xdestroywindow.window == waiting.dialog) {
    released = true;
  }
  if (!released) return;
  const Window focusTo = waiting.focusTo;
  focusAfterDialog_.reset();
  FocusWhenShown(focusTo);
}

void FramePresenter::PlaceWindow(std::uintptr_t frame, Point at) {
  if (!frame) return;
  if (placement_ && placement_->window != static_cast<Window>(frame)) SendPlacement();
  placement_ = Placement{static_cast<Window>(frame), at};
  if (batchDepth_ == 0) {
    SendPlacement();
    XFlush(connection_.display());
  }
}

void FramePresenter::EndBatch() {
  if (--batchDepth_ > 0) return;
  SendPlacement();
  // A window that stayed where it was has only been raised again: that may wait in the buffer
  // for the next tick's pointer reading, which spares the server a wake-up of its own.
  if (!movedSinceFlush_) return;
  movedSinceFlush_ = false;
  XFlush(connection_.display());
}

// Into Xlib's buffer: it leaves with the next request that waits for a reply, or a flush.
void FramePresenter::SendPlacement() {
  if (!placement_) return;
  XWindowChanges changes{};
  changes.x = placement_->at.X;
  changes.y = placement_->at.Y;
  const unsigned int stacking = StackFrame(placement_->window, changes);
  XConfigureWindow(connection_.display(), placement_->window, CWX | CWY | stacking, &changes);
  if (placement_->window != placedWindow_) {
    // Its size, once: our windows keep theirs while they move.
    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    const ErrorWatch watch(connection_.display());
    if (XGetGeometry(connection_.display(), placement_->window, &root, &x, &y, &width, &height, &border,
                     &depth) &&
        !watch.Failed()) {
      placedWindow_ = placement_->window;
      placedArea_ = {placement_->at, {static_cast<int>(width), static_cast<int>(height)}};
    }
    movedSinceFlush_ = true;
  } else if (placement_->at != placedArea_.at) {
    movedSinceFlush_ = true;
    vacated_ = placedArea_;
    placedArea_.at = placement_->at;
    // What the move uncovers and covers is reported after the next reply, too late for this tick.
    connection_.NoteOwnScreenChange();
  }
  placement_.reset();
}

// Fills in where `frame` goes in the stacking order and returns the fields that say so: above all
// its siblings, or, while one of the program's own windows is to stay above it, just below that
// window's top-level (a window manager puts a dialog into a frame of its own, which may still be
// on its way while the dialog is new: so it is looked up each time, only while a dialog is open).
unsigned int FramePresenter::StackFrame(Window frame, XWindowChanges& changes) {
  changes.stack_mode = Above;
  if (keepBelow_ == None) return CWStackMode;
  Display* display = connection_.display();
  const ErrorWatch watch(display);
  Window topLevel = keepBelow_;
  for (;;) {
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // Fails (the window already gone) with an error that the handler only records.
    if (!XQueryTree(display, topLevel, &root, &parent, &children, &count) || watch.Failed())
      return CWStackMode;
    if (children) XFree(children);
    if (parent == None) return CWStackMode;
    if (parent == root) break;
    topLevel = parent;
  }
  if (topLevel == frame) return CWStackMode;
  changes.sibling = topLevel;
  changes.stack_mode = Below;
  return CWStackMode | CWSibling;
}

// A compositing manager draws the screen from the windows' own pixels after it has learnt of a
// change, so right after our window has left the block the root window may still show it there.
// Only then, and only where a manager runs, the copy gives it one refresh to draw the move: a
// pointer moving down fast brings the block to where the window stood a tick before.
void FramePresenter::WaitForCompositorWhereVacated(Point source, Size size) {
  if (!vacated_) return;
  const Area vacated = *vacated_;
  vacated_.reset();
  const auto overlaps = [](int a, int aLength, int b, int bLength) {
    return static_cast<long long>(a) < static_cast<long long>(b) + bLength &&
           static_cast<long long>(b) < static_cast<long long>(a) + aLength;
  };
  if (!overlaps(vacated.at.X, vacated.size.Width, source.X, size.Width) ||
      !overlaps(vacated.at.Y, vacated.size.Height, source.Y, size.Height))
    return;
  // The question's round trip also has the server carry out the move before the wait.
  if (XGetSelectionOwner(connection_.display(), compositorSelection_) == None) return;
  constexpr auto kOneRefresh = std::chrono::milliseconds(16);
  std::this_thread::sleep_for(kOneRefresh);
}

}  // namespace desktop::x11
