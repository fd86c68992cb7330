// The desktop services on X11: block copies of the root window (MIT-SHM when the server offers
// it, plain GetImage otherwise), the pointer, and the events that keep both up to date.
#include "platform/x11/X11Desktop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/Say.h"
#include "platform/Rtl.h"

namespace desktop {
namespace x11 {
namespace {

// Writes the whole image into the bottom-up BGR target with its top-left corner at `to`.
void ConvertInto(XImage& image, const PixelLayout& layout, const PixelSurface& target, Point to) {
  if (layout.IsBgrx(image)) {
    for (int y = 0; y < image.height; ++y) {
      const auto* from =
          reinterpret_cast<const std::uint8_t*>(image.data) + std::size_t(y) * image.bytes_per_line;
      std::uint8_t* into = target.Pixel(to.X, to.Y + y);
      for (int x = 0; x < image.width; ++x, from += 4, into += 3) {
        into[0] = from[0];
        into[1] = from[1];
        into[2] = from[2];
      }
    }
    return;
  }
  for (int y = 0; y < image.height; ++y) {
    std::uint8_t* into = target.Pixel(to.X, to.Y + y);
    for (int x = 0; x < image.width; ++x, into += 3) {
      const unsigned long pixel = XGetPixel(&image, x, y);
      into[0] = layout.blue.From(pixel);
      into[1] = layout.green.From(pixel);
      into[2] = layout.red.From(pixel);
    }
  }
}


// --- The desktop --------------------------------------------------------------------------------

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
         "screen. Log in to an X11 session to use the magnifier.";
}

}  // namespace

X11Desktop::X11Desktop() {
  InstallErrorHandlersOnce();
  display_.reset(XOpenDisplay(nullptr));
  if (!display_) throw rtl::Exception(CannotOpenDisplay());
  Display* display = display_.get();
  const int screen = DefaultScreen(display);
  root_ = RootWindow(display, screen);
  visual_ = DefaultVisual(display, screen);
  depth_ = DefaultDepth(display, screen);
  layout_ = {Channel(visual_->red_mask), Channel(visual_->green_mask), Channel(visual_->blue_mask)};
  if (!layout_.red.bits || !layout_.green.bits || !layout_.blue.bits)
    throw rtl::Exception("The X display's root window has a colour-mapped visual of depth " +
                         std::to_string(depth_) + "; the magnifier needs a TrueColor visual.");

  // The root grows and shrinks with RandR; its ConfigureNotify keeps our clip rectangle right
  // without asking the server on every copy. A notice sent by another client counts too: none
  // does in practice, and the tests stand one in for a resize, which Xvfb refuses.
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root_, &attributes);
  rootWidth_ = attributes.width;
  rootHeight_ = attributes.height;
  XSelectInput(display, root_, StructureNotifyMask);
  compositorSelection_ =
      XInternAtom(display, ("_NET_WM_CM_S" + std::to_string(screen)).c_str(), False);

  // In a Wayland session the X server is Xwayland, whose root window has no contents: a plain
  // copy of it fails with BadMatch, while a shared-memory copy "succeeds" with black pixels. The
  // plain copy of one pixel tells, before anything else is set up or said.
  if (const std::string refusal = RefusalToCopyRoot(); !refusal.empty())
    throw rtl::Exception(CannotReadScreen(refusal));

  // A layout change (setxkbmap, a keymap editor) changes which keycodes give a letter. An XKB
  // server tells clients that do not use XKB only about some of these changes, so we ask for its
  // own notices.
  int opcode = 0;
  int xkbError = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  int xkbEvent = 0;
  if (XkbQueryExtension(display, &opcode, &xkbEvent, &xkbError, &major, &minor)) {
    constexpr unsigned long kKeymapChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(display, XkbUseCoreKbd, kKeymapChanges, kKeymapChanges);
    // A layout switch only changes the group. Its notice comes before the reply to any later
    // request, so the group is always as current as the key map it is read with, and no tick asks
    // for it; other state changes (every Shift or Ctrl) are not sent.
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                          XkbGroupStateMask);
    xkbEventType_ = xkbEvent;
  }
  ReadKeyboardMapping();
  StartSharedMemory();
  StartDamageReports();
}

void X11Desktop::StartDamageReports() {
  Display* display = display_.get();
  int eventBase = 0;
  int errorBase = 0;
  if (!XDamageQueryExtension(display, &eventBase, &errorBase)) return;
  // The root's damage includes what is drawn into every window on it. Delta reports send a part
  // only when it is not already damaged: one report per changed part between two subtracts, how
  // often that part is drawn over.
  const ErrorWatch watch(display);
  damage_ = XDamageCreate(display, root_, XDamageReportDeltaRectangles);
  XSync(display, False);
  if (watch.Failed()) {
    damage_ = None;
    return;
  }
  damageEventType_ = eventBase + XDamageNotify;
}

// Empty when one pixel of the root window can be copied; otherwise the server's answer.
std::string X11Desktop::RefusalToCopyRoot() {
  Display* display = display_.get();
  const ErrorWatch watch(display);
  const UniqueImage pixel(XGetImage(display, root_, 0, 0, 1, 1, AllPlanes, ZPixmap));
  if (pixel && !watch.Failed()) return {};
  return watch.Failed() ? watch.Text() : "no image";
}

void X11Desktop::StartSharedMemory() {
  const char* noShm = std::getenv("LUPINARA_NO_SHM");
  if (noShm && *noShm && std::strcmp(noShm, "0") != 0)
    return FallBackToPlain("LUPINARA_NO_SHM is set");
  if (!XShmQueryExtension(display_.get()))
    return FallBackToPlain("the X server has no MIT-SHM extension");
  // The first copy grows it to the block's size.
  std::string reason;
  segment_ = AttachSegment(4096, reason);
  if (!segment_) return FallBackToPlain(reason);
}

// The attach error may reach a handler other than ours (see above), and a server may attach a
// segment and still fail to write into it: one real copy of a pixel tells.
std::unique_ptr<SharedSegment> X11Desktop::AttachSegment(std::size_t bytes, std::string& reason) {
  Display* display = display_.get();
  auto segment = SharedSegment::Create(display, bytes, reason);
  if (!segment) return nullptr;
  UniqueImageHeader probe(XShmCreateImage(display, visual_, depth_, ZPixmap,
                                          segment->Info()->shmaddr, segment->Info(), 1, 1));
  const ErrorWatch watch(display);
  if (!probe || !XShmGetImage(display, root_, probe.get(), 0, 0, AllPlanes) || watch.Failed()) {
    reason = watch.Failed() ? "ShmGetImage failed: " + watch.Text() : "ShmGetImage failed";
    return nullptr;
  }
  return segment;
}

void X11Desktop::FallBackToPlain(const std::string& reason) {
  segment_.reset();
  rtl::Say("copying the screen without shared memory (" + reason + ")");
}

CopyOutcome X11Desktop::CopyBlock(Point source, const PixelSurface& target, Point at, Size size) {
  // The server carries out a connection's requests in order: a window moved out of the block
  // before this read is not in the copy.
  SendPlacement();
  WaitForCompositorWhereVacated(source, size);
  if (size.Width <= 0 || size.Height <= 0) return {};
  if (!target.bits || at.X < 0 || at.Y < 0 || at.X > target.width - size.Width ||
      at.Y > target.height - size.Height)
    return CopyOutcome::Failed("the block does not fit the bitmap it is copied into");
  HandleQueuedEvents();

  // X answers BadMatch for a rectangle that leaves the root window, so clip first; what lies
  // outside keeps the target's pixels.
  const long long left = std::max<long long>(source.X, 0);
  const long long top = std::max<long long>(source.Y, 0);
  const long long right =
      std::min<long long>(static_cast<long long>(source.X) + size.Width, rootWidth_);
  const long long bottom =
      std::min<long long>(static_cast<long long>(source.Y) + size.Height, rootHeight_);
  if (right <= left || bottom <= top) return {};
  const Point to{at.X + static_cast<int>(left - source.X), at.Y + static_cast<int>(top - source.Y)};
  const int x = static_cast<int>(left);
  const int y = static_cast<int>(top);
  const int width = static_cast<int>(right - left);
  const int height = static_cast<int>(bottom - top);
  if (AnswerFromHeld(target, to, x, y, width, height)) return {};
  ++screenReads_;
  // A read leaves after the subtract that HandleQueuedEvents may have queued: whatever is drawn
  // from then on is reported again.
  CopyOutcome outcome = segment_ ? CopyShared(x, y, width, height, target, to)
                                 : CopyPlain(x, y, width, height, target, to);
  if (outcome.Done()) HoldBlock(target, to, x, y, width, height);
  return outcome;
}

void X11Desktop::HoldBlock(const PixelSurface& target, Point to, int x, int y, int width, int height) {
  if (damage_ == None) return;
  const std::size_t rowBytes = std::size_t(width) * 3;
  held_.rows.resize(rowBytes * height);
  for (int row = 0; row < height; ++row)
    std::memcpy(held_.rows.data() + rowBytes * row, target.Pixel(to.X, to.Y + row), rowBytes);
  held_.x = x;
  held_.y = y;
  held_.width = width;
  held_.height = height;
  held_.valid = true;
}

// The reports of everything drawn up to the reply that the tick's pointer reading waited for are
// in the queue; what was drawn since shows in the next tick.
bool X11Desktop::AnswerFromHeld(const PixelSurface& target, Point to, int x, int y, int width, int height) {
  const auto holdsThisBlock = [&] {
    return held_.valid && held_.x == x && held_.y == y && held_.width == width && held_.height == height;
  };
  // A moving pointer asks for another block every tick: only a possible answer is worth a look
  // at reports still waiting in the socket.
  if (damage_ == None || !holdsThisBlock()) return false;
  XEventsQueued(display_.get(), QueuedAfterReading);
  HandleQueuedEvents();
  if (!holdsThisBlock()) return false;
  const std::size_t rowBytes = std::size_t(width) * 3;
  for (int row = 0; row < height; ++row)
    std::memcpy(target.Pixel(to.X, to.Y + row), held_.rows.data() + rowBytes * row, rowBytes);
  return true;
}

CopyOutcome X11Desktop::CopyShared(int x, int y, int width, int height, const PixelSurface& target,
                            Point to) {
  Display* display = display_.get();
  UniqueImageHeader image(XShmCreateImage(display, visual_, depth_, ZPixmap, nullptr,
                                          segment_->Info(), width, height));
  if (!image) return CopyOutcome::Failed("XShmCreateImage failed");
  const std::size_t bytes = std::size_t(image->bytes_per_line) * height;
  if (bytes > segment_->Bytes()) {
    std::string reason;
    auto larger = AttachSegment(bytes, reason);
    if (!larger) {
      FallBackToPlain(reason);
      return CopyPlain(x, y, width, height, target, to);
    }
    segment_ = std::move(larger);
    image->obdata = reinterpret_cast<char*>(segment_->Info());
  }
  image->data = segment_->Info()->shmaddr;
  const ErrorWatch watch(display);
  if (!XShmGetImage(display, root_, image.get(), x, y, AllPlanes) || watch.Failed())
    return CopyOutcome::Failed("ShmGetImage of the root window failed" + (watch.Failed() ? ": " + watch.Text() : ""));
  ConvertInto(*image, layout_, target, to);
  return {};
}

CopyOutcome X11Desktop::CopyPlain(int x, int y, int width, int height, const PixelSurface& target,
                           Point to) {
  const ErrorWatch watch(display_.get());
  UniqueImage image(XGetImage(display_.get(), root_, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap));
  if (!image || watch.Failed())
    return CopyOutcome::Failed("GetImage of the root window failed" + (watch.Failed() ? ": " + watch.Text() : ""));
  ConvertInto(*image, layout_, target, to);
  return {};
}


std::optional<Point> X11Desktop::CursorPos() {
  Window root = None;
  Window child = None;
  int rootX = pointer_.X;
  int rootY = pointer_.Y;
  int windowX = 0;
  int windowY = 0;
  unsigned int buttons = 0;
  // False only says the pointer is on another screen; the root coordinates are still filled in.
  XQueryPointer(display_.get(), root_, &root, &child, &rootX, &rootY, &windowX, &windowY, &buttons);
  pointer_ = {rootX, rootY};
  pointerModifiers_ = buttons;
  pointerReadAt_ = std::chrono::steady_clock::now();
  pointerRead_ = true;
  return pointer_;
}


void X11Desktop::HandleQueuedEvents() {
  Display* display = display_.get();
  bool mappingChanged = false;
  while (XEventsQueued(display, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (focusAfterDialog_) HandleDialogEvent(event);
    if (event.type == damageEventType_) {
      const XRectangle& drawn = reinterpret_cast<const XDamageNotifyEvent&>(event).area;
      damageToSubtract_ = true;
      if (held_.valid && drawn.x < held_.x + held_.width && held_.x < drawn.x + drawn.width &&
          drawn.y < held_.y + held_.height && held_.y < drawn.y + drawn.height)
        held_.valid = false;
    } else if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
      rootWidth_ = event.xconfigure.width;
      rootHeight_ = event.xconfigure.height;
      held_.valid = false;
    } else if (event.type == MapNotify && event.xmap.window == focusWhenMapped_) {
      focusWhenMapped_ = None;
      XSetInputFocus(display, event.xmap.window, RevertToParent, CurrentTime);
    } else if (event.type == MappingNotify) {
      XRefreshKeyboardMapping(&event.xmapping);
      if (event.xmapping.request != MappingPointer) mappingChanged = true;
    } else if (event.type == xkbEventType_) {
      const auto& notice = reinterpret_cast<const XkbEvent&>(event);
      if (notice.any.xkb_type == XkbStateNotify)
        activeGroup_ = notice.state.group & (kGroups - 1);
      else
        mappingChanged = true;  // the other notices we selected are keymap changes
    }
  }
  if (mappingChanged) ReadKeyboardMapping();
  // Queued only: it leaves with the next request that the server must answer, before any read of
  // the screen.
  if (damageToSubtract_) {
    XDamageSubtract(display, damage_, None, None);
    damageToSubtract_ = false;
  }
}

// A key counts as the key its unshifted keysym names in the active group only, as a virtual key
// does on Windows: with two layouts, the key that gives B in one and X in the other is B while the
// first is active.
}  // namespace x11

std::unique_ptr<DesktopSource> MakeX11Desktop() { return std::make_unique<x11::X11Desktop>(); }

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

}  // namespace desktop
