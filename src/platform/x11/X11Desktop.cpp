// The desktop and keyboard services on X11: block copies of the root window (MIT-SHM when the
// server offers it, plain GetImage otherwise), the pointer and the global key map; and on the same
// connection the window presenter: the frame window that hosts Qt's, its moves, its pictures.

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/DesktopSource.h"
#include "platform/Rtl.h"
#include "platform/x11/X11Display.h"

namespace desktop {
namespace {

// --- Process-wide X error handling ---------------------------------------------------------------
//
// Xlib's handlers are global to the process and cover every Xlib connection in it; Qt's own
// xcb connection does not go through them. We install ours before our first request, because the
// default one exits on the BadAccess that a remote server gives for shared memory. Qt's xcb plugin
// opens an Xlib display as well and, when the application object is made, puts in a handler that
// ignores every error and an IO handler that reports "The X11 connection broke" before exiting.
// Neither ends the program on an X error, so nothing here depends on our recorder staying in:
// every copy checks its request's own result, and each shared segment is proven by a real
// ShmGetImage; the recorder adds the error's name while it is in place.

struct RecordedError {
  Display* display = nullptr;
  unsigned long count = 0;
  int code = 0;
};
RecordedError lastXError;

int RecordXError(Display* display, XErrorEvent* event) {
  lastXError.display = display;
  lastXError.code = event->error_code;
  ++lastXError.count;
  return 0;
}

int ExitOnIOError(Display*) { ExitForLostDisplay(); }

void InstallErrorHandlersOnce() {
  static const bool installed = [] {
    XSetErrorHandler(RecordXError);
    XSetIOErrorHandler(ExitOnIOError);
    return true;
  }();
  (void)installed;
}

// Counts the errors of one connection from a point on; single-threaded like the rest of the
// desktop, so an error recorded while our request ran is our request's.
class ErrorWatch {
 public:
  explicit ErrorWatch(Display* display) : display_(display), start_(lastXError.count) {}
  bool Failed() const { return lastXError.count != start_ && lastXError.display == display_; }
  std::string Text() const {
    char text[128] = "unknown error";
    XGetErrorText(display_, lastXError.code, text, sizeof text);
    return text;
  }

 private:
  Display* display_;
  unsigned long start_;
};

// --- Owners of X resources ----------------------------------------------------------------------

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using UniqueDisplay = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using UniqueImage = std::unique_ptr<XImage, ImageDestroyer>;

// A header laid over the shared segment: the pixels belong to the segment, only the header is ours.
struct ImageHeaderDestroyer {
  void operator()(XImage* image) const {
    image->data = nullptr;
    XDestroyImage(image);
  }
};
using UniqueImageHeader = std::unique_ptr<XImage, ImageHeaderDestroyer>;

// A graphics context for drawables of the root window's depth.
class UniqueGc {
 public:
  UniqueGc() = default;
  UniqueGc(const UniqueGc&) = delete;
  UniqueGc& operator=(const UniqueGc&) = delete;
  ~UniqueGc() { reset(nullptr, nullptr); }
  void reset(Display* display, GC gc) {
    if (gc_) XFreeGC(display_, gc_);
    display_ = display;
    gc_ = gc;
  }
  GC get() const { return gc_; }

 private:
  Display* display_ = nullptr;
  GC gc_ = nullptr;
};

struct XFreeDeleter {
  void operator()(void* memory) const { XFree(memory); }
};

struct KeyboardDescriptionDeleter {
  void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
};

// A System V shared memory segment attached both here and in the X server. It is marked for
// removal as soon as both sides hold it, so the kernel frees it however the process ends.
class SharedSegment {
 public:
  // Returns null and sets `reason` when the segment cannot be made or the server cannot attach it.
  static std::unique_ptr<SharedSegment> Create(Display* display, std::size_t bytes,
                                               std::string& reason) {
    std::unique_ptr<SharedSegment> segment(new SharedSegment(display, bytes));
    XShmSegmentInfo& info = segment->info_;
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) {
      reason = "shmget of " + std::to_string(bytes) + " bytes failed: " + std::strerror(errno);
      return nullptr;
    }
    void* address = shmat(info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      reason = std::string("shmat failed: ") + std::strerror(errno);
      return nullptr;
    }
    info.shmaddr = static_cast<char*>(address);
    info.readOnly = False;
    const ErrorWatch watch(display);
    segment->attachedToServer_ = XShmAttach(display, &info);
    XSync(display, False);
    if (!segment->attachedToServer_ || watch.Failed()) {
      // A remote server cannot reach our memory and answers BadAccess.
      reason = "the X server could not attach the segment (" +
               (watch.Failed() ? watch.Text() : std::string("XShmAttach failed")) + ")";
      segment->attachedToServer_ = false;
      return nullptr;
    }
    segment->RemoveId();
    return segment;
  }

  SharedSegment(const SharedSegment&) = delete;
  SharedSegment& operator=(const SharedSegment&) = delete;

  ~SharedSegment() {
    if (attachedToServer_) XShmDetach(display_, &info_);
    if (info_.shmaddr) shmdt(info_.shmaddr);
    RemoveId();
  }

  XShmSegmentInfo* Info() { return &info_; }
  std::size_t Bytes() const { return bytes_; }

 private:
  SharedSegment(Display* display, std::size_t bytes) : display_(display), bytes_(bytes) {
    info_.shmid = -1;
    info_.shmaddr = nullptr;
  }

  void RemoveId() {
    if (info_.shmid >= 0) shmctl(info_.shmid, IPC_RMID, nullptr);
    info_.shmid = -1;
  }

  Display* display_;
  std::size_t bytes_;
  XShmSegmentInfo info_{};
  bool attachedToServer_ = false;
};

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

// --- Keys ---------------------------------------------------------------------------------------

// The Windows virtual-key code that a keysym stands for, or 0 for the keys we never ask about.
int VirtualKeyOf(KeySym sym) {
  switch (sym) {
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return VK_MENU;
    default:
      break;
  }
  if (sym >= XK_a && sym <= XK_z) return 'A' + static_cast<int>(sym - XK_a);
  if (sym >= XK_A && sym <= XK_Z) return 'A' + static_cast<int>(sym - XK_A);
  if (sym >= XK_0 && sym <= XK_9) return '0' + static_cast<int>(sym - XK_0);
  return 0;
}

bool IsLatinLetter(KeySym sym) { return (sym >= XK_a && sym <= XK_z) || (sym >= XK_A && sym <= XK_Z); }

// XKB numbers the keyboard's layouts (groups) 0 to 3; one key may carry fewer of them than the
// keyboard has.
constexpr int kGroups = XkbNumKbdGroups;

// The group whose keysyms the key gives while `group` is active: a key with fewer groups folds the
// active one into its own as the key says (wrap, clamp or redirect). The key has at least one.
int GroupOfKey(const XkbDescRec& keyboard, int code, int group) {
  const int groups = XkbKeyNumGroups(&keyboard, code);
  if (group < groups) return group;
  const unsigned char info = XkbKeyGroupInfo(&keyboard, code);
  switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
      return groups - 1;
    case XkbRedirectIntoRange: {
      const int redirected = XkbOutOfRangeGroupNumber(info);
      return redirected < groups ? redirected : 0;
    }
    default:
      return group % groups;
  }
}

// A tick asks for up to five keys within microseconds; one key map serves them all. Ctrl and
// Alt come with the pointer's reply, read at the start of the tick.
constexpr auto kKeymapReuse = std::chrono::milliseconds(5);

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

class X11Desktop final : public DesktopSource, public WindowPresenter {
 public:
  X11Desktop();

  CopyOutcome CopyBlock(Point source, const PixelSurface& target, Point at, Size size) override;
  Point CursorPos() override;
  bool IsKeyDown(int virtualKey) override;
  // The root window's size, kept up to date by its ConfigureNotify.
  Size DesktopSize() override {
    HandleQueuedEvents();
    return {rootWidth_, rootHeight_};
  }
  WindowPresenter* Presenter() override { return this; }

  std::uintptr_t CreateFrame(Point at, Size size, const Identity& identity) override;
  void DestroyFrame(std::uintptr_t frame) override;
  void SetFrameTitle(std::uintptr_t frame, const std::string& title) override;
  void ResizeFrame(std::uintptr_t frame, Size size) override;
  void ShowFrame(std::uintptr_t frame) override;
  void HideFrame(std::uintptr_t frame) override;
  void FocusWhenShown(std::uintptr_t window) override;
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
  void ReadKeyboardMapping();
  bool ReadXkbKeyMapping();
  void ReadCoreKeyMapping();
  void ReadModifierMasks();
  void ReadActiveGroup();
  void SendPlacement();

  UniqueDisplay display_;
  Window root_ = None;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  int rootWidth_ = 0;
  int rootHeight_ = 0;
  int xkbEventType_ = -1;  // -1: the server has no XKB
  PixelLayout layout_;
  std::unique_ptr<SharedSegment> segment_;  // null: plain copies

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
  // The window that FocusWhenShown waits for Qt to map, on its own connection.
  Window focusWhenMapped_ = None;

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
  std::fprintf(stderr, "lupinara: copying the screen without shared memory (%s)\n",
               reason.c_str());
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
  return segment_ ? CopyShared(x, y, width, height, target, to)
                  : CopyPlain(x, y, width, height, target, to);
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

std::uint32_t* X11Desktop::FrameBuffer(Size size) {
  if (!segment_ || framesRefused_ || size.Width <= 0 || size.Height <= 0) return nullptr;
  Display* display = display_.get();
  // The server reads the segment while it carries out the put, and answers our requests in
  // order: any reply since then (a tick asks for the pointer first) says the put is done. Only
  // without one does the segment cost a round trip before it is written again.
  if (framePutRequest_ && LastKnownRequestProcessed(display) < framePutRequest_) XSync(display, False);
  framePutRequest_ = 0;
  if (frameImage_ && frameImage_->width == size.Width && frameImage_->height == size.Height)
    return reinterpret_cast<std::uint32_t*>(frameImage_->data);

  frameImage_.reset();
  UniqueImageHeader image(XShmCreateImage(display, visual_, depth_, ZPixmap, nullptr, nullptr,
                                          static_cast<unsigned>(size.Width), static_cast<unsigned>(size.Height)));
  if (!image || !layout_.IsBgrx(*image) || image->bytes_per_line != size.Width * 4) return nullptr;
  const std::size_t bytes = std::size_t(image->bytes_per_line) * static_cast<std::size_t>(size.Height);
  if (!frameSegment_ || bytes > frameSegment_->Bytes()) {
    frameSegment_.reset();
    std::string reason;
    frameSegment_ = AttachSegment(bytes, reason);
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

bool X11Desktop::PresentFrame(std::uintptr_t window, Size size) {
  if (!frameImage_ || frameImage_->width != size.Width || frameImage_->height != size.Height || !window)
    return false;
  Display* display = display_.get();
  if (window != frameWindow_) {
    frameWindow_ = window;
    const ErrorWatch watch(display);
    XWindowAttributes attributes;
    frameWindowFits_ = XGetWindowAttributes(display, static_cast<Window>(window), &attributes) &&
                       !watch.Failed() && attributes.depth == depth_ && attributes.visual &&
                       attributes.visual->visualid == visual_->visualid;
  }
  if (!frameWindowFits_) return false;
  SendPlacement();
  if (!frameGc_.get()) {
    GC gc = XCreateGC(display, root_, 0, nullptr);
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

std::uintptr_t X11Desktop::CreateFrame(Point at, Size size, const Identity& identity) {
  Display* display = display_.get();
  XSetWindowAttributes attributes{};
  // No background: Qt's window covers the frame, and the frame is never painted.
  attributes.background_pixmap = None;
  attributes.override_redirect = True;
  // Qt's window mapped inside it, for FocusWhenShown.
  attributes.event_mask = SubstructureNotifyMask;
  const ErrorWatch watch(display);
  const Window frame = XCreateWindow(display, root_, at.X, at.Y, static_cast<unsigned>(std::max(size.Width, 1)),
                                     static_cast<unsigned>(std::max(size.Height, 1)), 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect | CWEventMask,
                                     &attributes);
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
  XChangeProperty(display, frame, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // Qt puts its window into the frame on its own connection: the frame has to exist by then.
  XSync(display, False);
  if (!frame || watch.Failed()) return 0;
  placedWindow_ = frame;
  placedArea_ = {at, size};
  return frame;
}

void X11Desktop::DestroyFrame(std::uintptr_t frame) {
  if (!frame) return;
  if (placement_ && placement_->window == static_cast<Window>(frame)) placement_.reset();
  if (placedWindow_ == static_cast<Window>(frame)) placedWindow_ = None;
  XDestroyWindow(display_.get(), static_cast<Window>(frame));
  XFlush(display_.get());
}

void X11Desktop::SetFrameTitle(std::uintptr_t frame, const std::string& title) {
  Display* display = display_.get();
  Xutf8SetWMProperties(display, static_cast<Window>(frame), title.c_str(), title.c_str(), nullptr, 0, nullptr,
                       nullptr, nullptr);
  XChangeProperty(display, static_cast<Window>(frame), XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XFlush(display);
}

void X11Desktop::ResizeFrame(std::uintptr_t frame, Size size) {
  XResizeWindow(display_.get(), static_cast<Window>(frame), static_cast<unsigned>(std::max(size.Width, 1)),
                static_cast<unsigned>(std::max(size.Height, 1)));
  if (placedWindow_ == static_cast<Window>(frame)) placedArea_.size = size;
  XFlush(display_.get());
}

void X11Desktop::ShowFrame(std::uintptr_t frame) {
  // Raised and mapped before Qt maps its window inside, so that Qt's window is viewable as soon
  // as it is mapped and can take the keyboard.
  SendPlacement();
  XRaiseWindow(display_.get(), static_cast<Window>(frame));
  XMapWindow(display_.get(), static_cast<Window>(frame));
  XFlush(display_.get());
}

void X11Desktop::HideFrame(std::uintptr_t frame) {
  XUnmapWindow(display_.get(), static_cast<Window>(frame));
  XFlush(display_.get());
}

// Qt maps its window on its own connection, so a focus request of ours could reach the server
// first and fail: unless the window is viewable already, the focus goes to it when the server
// says that it has been mapped.
void X11Desktop::FocusWhenShown(std::uintptr_t window) {
  Display* display = display_.get();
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

void X11Desktop::PlaceWindow(std::uintptr_t frame, Point at) {
  if (!frame) return;
  if (placement_ && placement_->window != static_cast<Window>(frame)) SendPlacement();
  placement_ = Placement{static_cast<Window>(frame), at};
  if (batchDepth_ == 0) {
    SendPlacement();
    XFlush(display_.get());
  }
}

void X11Desktop::EndBatch() {
  if (--batchDepth_ > 0) return;
  SendPlacement();
  XFlush(display_.get());
}

// Into Xlib's buffer: it leaves with the next request that waits for a reply, or a flush.
void X11Desktop::SendPlacement() {
  if (!placement_) return;
  XWindowChanges changes{};
  changes.x = placement_->at.X;
  changes.y = placement_->at.Y;
  changes.stack_mode = Above;
  XConfigureWindow(display_.get(), placement_->window, CWX | CWY | CWStackMode, &changes);
  if (placement_->window != placedWindow_) {
    // Its size, once: our windows keep theirs while they move.
    Window root = None;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    const ErrorWatch watch(display_.get());
    if (XGetGeometry(display_.get(), placement_->window, &root, &x, &y, &width, &height, &border, &depth) &&
        !watch.Failed()) {
      placedWindow_ = placement_->window;
      placedArea_ = {placement_->at, {static_cast<int>(width), static_cast<int>(height)}};
    }
  } else if (placement_->at != placedArea_.at) {
    vacated_ = placedArea_;
    placedArea_.at = placement_->at;
  }
  placement_.reset();
}

// A compositing manager draws the screen from the windows' own pixels after it has learnt of a
// change, so right after our window has left the block the root window may still show it there.
// Only then, and only where a manager runs, the copy gives it one refresh to draw the move: a
// pointer moving down fast brings the block to where the window stood a tick before.
void X11Desktop::WaitForCompositorWhereVacated(Point source, Size size) {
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
  if (XGetSelectionOwner(display_.get(), compositorSelection_) == None) return;
  constexpr auto kOneRefresh = std::chrono::milliseconds(16);
  std::this_thread::sleep_for(kOneRefresh);
}

Point X11Desktop::CursorPos() {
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

bool X11Desktop::IsKeyDown(int virtualKey) {
  // 0 stands for the keys that count as none.
  if (virtualKey <= 0 || virtualKey >= static_cast<int>(modifierMaskOf_.size())) return false;
  const auto now = std::chrono::steady_clock::now();
  HandleQueuedEvents();
  if (const unsigned int modifiers = modifierMaskOf_[virtualKey];
      modifiers && pointerRead_ && now - pointerReadAt_ <= kKeymapReuse)
    return (pointerModifiers_ & modifiers) != 0;
  if (!keysRead_ || now - keysReadAt_ > kKeymapReuse) {
    char keys[32] = {};
    XQueryKeymap(display_.get(), keys);
    for (std::size_t code = 0; code < keysDown_.size(); ++code)
      keysDown_[code] = (keys[code / 8] >> (code % 8)) & 1;
    keysReadAt_ = now;
    keysRead_ = true;
  }
  // After the query, so that a mapping change the server sent before its reply is already seen.
  HandleQueuedEvents();
  const auto& virtualKeys = virtualKeyOfCode_[static_cast<std::size_t>(activeGroup_)];
  for (std::size_t code = 0; code < keysDown_.size(); ++code)
    if (keysDown_[code] && virtualKeys[code] == virtualKey) return true;
  return false;
}

// Reads only what has already arrived with earlier replies: no round trip, no system call.
void X11Desktop::HandleQueuedEvents() {
  Display* display = display_.get();
  bool mappingChanged = false;
  while (XEventsQueued(display, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
      rootWidth_ = event.xconfigure.width;
      rootHeight_ = event.xconfigure.height;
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
}

// A key counts as the key its unshifted keysym names in the active group only, as a virtual key
// does on Windows: with two layouts, the key that gives B in one and X in the other is B while the
// first is active.
void X11Desktop::ReadKeyboardMapping() {
  for (auto& virtualKeys : virtualKeyOfCode_) virtualKeys.fill(0);
  if (ReadXkbKeyMapping())
    ReadActiveGroup();
  else
    ReadCoreKeyMapping();
  ReadModifierMasks();
}

// At the start and after a keymap change, which may bring fewer groups; the notices keep it
// from then on.
void X11Desktop::ReadActiveGroup() {
  XkbStateRec state{};
  activeGroup_ = XkbGetState(display_.get(), XkbUseCoreKbd, &state) == Success
                     ? state.group & (kGroups - 1)
                     : 0;
}

// A group without Latin letters (Russian, Greek) borrows the keys of the first group that has
// them, so that Ctrl+Alt+X stays on the key that gives X there, as shortcuts do in every toolkit.
bool X11Desktop::ReadXkbKeyMapping() {
  if (xkbEventType_ < 0) return false;
  const std::unique_ptr<XkbDescRec, KeyboardDescriptionDeleter> keyboard(
      XkbGetMap(display_.get(), XkbKeySymsMask, XkbUseCoreKbd));
  if (!keyboard || !keyboard->map) return false;
  const int minCode = keyboard->min_key_code;
  const int maxCode = keyboard->max_key_code;

  // Only the group's own keys tell: a key of one group shows its letter in every group.
  std::array<bool, kGroups> hasLatinLetters{};
  for (int code = minCode; code <= maxCode; ++code)
    for (int group = 0; group < XkbKeyNumGroups(keyboard.get(), code); ++group)
      if (IsLatinLetter(XkbKeySymEntry(keyboard.get(), code, 0, group))) hasLatinLetters[group] = true;
  const auto firstLatin = std::find(hasLatinLetters.begin(), hasLatinLetters.end(), true);

  for (int active = 0; active < kGroups; ++active) {
    const int read = hasLatinLetters[active] || firstLatin == hasLatinLetters.end()
                         ? active
                         : static_cast<int>(firstLatin - hasLatinLetters.begin());
    for (int code = minCode; code <= maxCode; ++code) {
      if (XkbKeyNumGroups(keyboard.get(), code) == 0) continue;
      const KeySym sym = XkbKeySymEntry(keyboard.get(), code, 0, GroupOfKey(*keyboard, code, read));
      virtualKeyOfCode_[active][code] = static_cast<std::uint8_t>(VirtualKeyOf(sym));
    }
  }
  return true;
}

// Without XKB the server knows one layout: the first column of its core mapping.
void X11Desktop::ReadCoreKeyMapping() {
  Display* display = display_.get();
  int minCode = 0;
  int maxCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  int symsPerCode = 0;
  const std::unique_ptr<KeySym, XFreeDeleter> syms(
      XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1,
                          &symsPerCode));
  if (!syms) return;
  for (int code = minCode; code <= maxCode; ++code) {
    const int key = VirtualKeyOf(syms.get()[(code - minCode) * symsPerCode]);
    for (auto& virtualKeys : virtualKeyOfCode_) virtualKeys[code] = static_cast<std::uint8_t>(key);
  }
}

// Which of the eight modifier bits the Ctrl and Alt keys of any group set.
void X11Desktop::ReadModifierMasks() {
  modifierMaskOf_.fill(0);
  const std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> modifiers(
      XGetModifierMapping(display_.get()), &XFreeModifiermap);
  if (!modifiers) return;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < modifiers->max_keypermod; ++i) {
      const KeyCode code = modifiers->modifiermap[modifier * modifiers->max_keypermod + i];
      if (!code) continue;
      for (const auto& virtualKeys : virtualKeyOfCode_)
        if (const int key = virtualKeys[code]; key == VK_CONTROL || key == VK_MENU)
          modifierMaskOf_[key] |= 1u << modifier;
    }
  }
}

}  // namespace

std::unique_ptr<DesktopSource> MakeX11Desktop() { return std::make_unique<X11Desktop>(); }

// Xlib's default handler exits from inside whatever request noticed the broken socket, with a
// long message, and Qt adds its own; a magnifier without its display has nothing left to do, so
// it says so in one line and ends at once, without destructors that would talk to a dead server.
[[noreturn]] void ExitForLostDisplay() {
  static constexpr char message[] = "lupinara: lost the connection to the X display\n";
  if (write(STDERR_FILENO, message, sizeof message - 1) < 0) {
    // Nothing more can be said without stderr.
  }
  _exit(1);
}

bool X11DisplayReachable() {
  InstallErrorHandlersOnce();
  const UniqueDisplay display(XOpenDisplay(nullptr));
  return display != nullptr;
}

}  // namespace desktop
