/*
 * Plays the user and the eye of a black-box test over Xlib: input goes in as XTEST events, windows
 * are found through their properties and the window tree, and pixels come back as images turned
 * into 8-bit RGB. A test opens the one shared Screen first; held keys, test windows and lookups
 * borrow its connection and must not outlive it. Whatever changes the server's state ends with
 * XSync, so the server has handled it on return, but other clients, the window manager included,
 * may not have reacted yet. Results that depend on them therefore have to be polled, as Activate
 * does.
 */
#include "BlackBox.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace blackbox {

namespace {

// Windows of other clients come and go between our requests (the magnifier's helper windows, a
// frame being rebuilt); the resulting BadWindow is expected and must not end the test.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Brings one channel to 0..255 whatever its width in the pixel. Under the 5-bit mask 0xF800, pixel
// 0xF800 gives value 31 and then 31 * 255 / 31 = 255; a 10-bit channel drops its two lowest bits
// instead.
int ChannelFrom(unsigned long pixel, unsigned long mask) {
  // A zero mask has no bits, so the scaling below would divide by zero.
  if (!mask) return 0;
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  return bits >= 8 ? int(value >> (bits - 8)) : int(value * 255 / ((1ul << bits) - 1));
}

// The way back, for values 0..255. In a 5-bit channel 200 becomes 200 >> 3 = 25, which ChannelFrom
// reads as 205; an exact round trip for every value needs 8 bits or more.
unsigned long ChannelTo(int value, unsigned long mask) {
  const int bits = std::popcount(mask);
  const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                         : static_cast<unsigned long>(value) >> (8 - bits);
  return (scaled << std::countr_zero(mask)) & mask;
}

// Holds for windows with the root's visual, which the test windows get through CopyFromParent.
unsigned long PixelOf(Display* display, Rgb colour) {
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  return ChannelTo(colour.red, visual->red_mask) | ChannelTo(colour.green, visual->green_mask) |
         ChannelTo(colour.blue, visual->blue_mask);
}

Atom Intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Gives the first 32-bit item; a missing property, one of another type and an empty one all give
// nullopt.
std::optional<unsigned long> CardinalProperty(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  std::optional<unsigned long> value;
  // Success alone does not mean a value: a missing property also succeeds, with type None, and a
  // wrong type comes back with no items. Xlib hands format 32 over as an array of long, even where
  // long has 64 bits, hence the read through unsigned long.
  if (data && actualType == type && format == 32 && count == 1)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

// The server lists children bottom first, which StackingOrder and FindWindow build on. A window
// that is gone and one without children both give an empty list.
std::vector<Window> Children(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> result;
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
    result.assign(children, children + count);
    XFree(children);
  }
  return result;
}

void SetSizeHints(Display* display, Window window, Point at, int width, int height) {
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = at.x;
  hints.y = at.y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, window, &hints);
}

}  // namespace

// --- Screen -------------------------------------------------------------------------------------

Screen* Screen::Open() {
  // Shared by all tests of the process. A failed attempt stores nothing, so the next call tries
  // again.
  static std::unique_ptr<Screen> screen;
  if (!screen) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
      ADD_FAILURE() << "no X display; run under tests/x11/run-under-xvfb.sh --wm";
      return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
      ADD_FAILURE() << "the X server has no XTEST extension";
      // Nothing owns the connection until Screen takes it below, so this path closes it by hand.
      XCloseDisplay(display);
      return nullptr;
    }
    // Applies to every connection of the process. Xlib's default handler would exit at the first
    // error.
    XSetErrorHandler(IgnoreXError);
    screen.reset(new Screen(display));
  }
  return screen.get();
}

// The size is read once; Grab and Contains do not notice a later change of resolution.
Screen::Screen(Display* display) : display_(display) {
  width_ = DisplayWidth(display, DefaultScreen(display));
  height_ = DisplayHeight(display, DefaultScreen(display));
}

void Screen::MovePointer(Point to) {
  XTestFakeMotionEvent(display(), DefaultScreen(display()), to.x, to.y, CurrentTime);
  XSync(display(), False);
}

Point Screen::PointerPosition() const {
  Window rootReturn = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(display(), root(), &rootReturn, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

void Screen::ClickAt(Point at) {
  // Not a call to MovePointer, whose XSync would send the motion alone and split the batch.
  XTestFakeMotionEvent(display(), DefaultScreen(display()), at.x, at.y, CurrentTime);
  XTestFakeButtonEvent(display(), 1, True, CurrentTime);
  XTestFakeButtonEvent(display(), 1, False, CurrentTime);
  XSync(display(), False);
}

// The keysym may be on any shift level of the key found. Pressing that key does not add Shift, so
// the caller must hold it where the level needs it.
KeyCode Screen::CodeOf(unsigned long keysym) {
  const KeyCode code = XKeysymToKeycode(display(), keysym);
  if (!code) ADD_FAILURE() << "no key gives keysym " << XKeysymToString(keysym);
  return code;
}

void Screen::SetKeycode(KeyCode code, bool down) {
  XTestFakeKeyEvent(display(), code, down, CurrentTime);
  XSync(display(), False);
}

void Screen::SetKey(unsigned long keysym, bool down) {
  if (const KeyCode code = CodeOf(keysym)) SetKeycode(code, down);
}

void Screen::Tap(unsigned long keysym) {
  SetKey(keysym, true);
  SetKey(keysym, false);
}

// Can be None or PointerRoot, which are not real windows; FocusIsIn stops at both before it
// queries the tree.
Window Screen::FocusedWindow() const {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display(), &focus, &revert);
  return focus;
}

bool Screen::FocusIsIn(Window window) const {
  Window focus = FocusedWindow();
  while (focus != None && focus != PointerRoot) {
    if (focus == window) return true;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display(), focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    // A child of the root has just been compared, so the climb ends there. For the root itself,
    // parent is already None.
    focus = parent == root ? None : parent;
  }
  return false;
}

namespace {

// Takes over the image and destroys it. Pixels are stored row by row, so (x, y) of the image is at
// y * width + x, and origin says where its top-left lies.
Screen::Pixels PixelsOf(XImage* image, Point origin, const Visual* visual) {
  Screen::Pixels pixels;
  pixels.origin = origin;
  pixels.width = image->width;
  pixels.height = image->height;
  pixels.rgb.reserve(std::size_t(pixels.width) * pixels.height);
  for (int y = 0; y < pixels.height; ++y)
    for (int x = 0; x < pixels.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      pixels.rgb.push_back({ChannelFrom(pixel, visual->red_mask), ChannelFrom(pixel, visual->green_mask),
                            ChannelFrom(pixel, visual->blue_mask)});
    }
  XDestroyImage(image);
  return pixels;
}

}  // namespace

Screen::Pixels Screen::Grab(Point at, int width, int height) const {
  // GetImage fails as a whole when the rectangle leaves the screen, so it is clipped first. A
  // width of 100 at x = -10 becomes columns 0 to 89, and the origin passed on is the clipped
  // corner, so positions remain those of the root.
  const int left = std::max(at.x, 0), top = std::max(at.y, 0);
  const int right = std::min(at.x + width, width_), bottom = std::min(at.y + height, height_);
  if (right <= left || bottom <= top) return {};
  XImage* image = XGetImage(display(), root(), left, top, unsigned(right - left), unsigned(bottom - top),
                            AllPlanes, ZPixmap);
  if (!image) return {};
  return PixelsOf(image, {left, top}, DefaultVisual(display(), DefaultScreen(display())));
}

Screen::Pixels Screen::GrabWindow(Window window) const {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display(), window, &attributes) || attributes.map_state != IsViewable) return {};
  // The window's size does not change while the magnifier runs; its place does, which GetImage
  // on the window itself does not care about.
  XImage* image = XGetImage(display(), window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                            AllPlanes, ZPixmap);
  // The window can be unmapped or destroyed after its attributes were read, and the server can
  // refuse one that is partly off the screen; both end here.
  if (!image) return {};
  return PixelsOf(image, {0, 0}, attributes.visual);
}

// All keysyms are looked up before the first press, and one without a key is left out. Presses
// follow the list, so modifiers belong before the letter.
HeldKeys::HeldKeys(Screen& screen, std::initializer_list<unsigned long> keysyms) : screen_(screen) {
  for (unsigned long keysym : keysyms)
    if (const KeyCode code = screen_.CodeOf(keysym)) codes_.push_back(code);
  for (const KeyCode code : codes_) screen_.SetKeycode(code, true);
}

// Takes the codes as they are, so a test can look them up under one keyboard layout and press them
// under another, as ChordLayouts does.
HeldKeys::HeldKeys(Screen& screen, std::vector<KeyCode> codes) : screen_(screen), codes_(std::move(codes)) {
  for (const KeyCode code : codes_) screen_.SetKeycode(code, true);
}

HeldKeys::~HeldKeys() {
  for (auto code = codes_.rbegin(); code != codes_.rend(); ++code) screen_.SetKeycode(*code, false);
}

// --- Windows of the test ------------------------------------------------------------------------

PatternDesktop::PatternDesktop(Screen& screen) : screen_(screen) {
  Display* display = screen.display();
  const int number = DefaultScreen(display);
  const auto width = unsigned(screen.width()), height = unsigned(screen.height());
  const auto depth = unsigned(DefaultDepth(display, number));
  XImage* image =
      XCreateImage(display, DefaultVisual(display, number), depth, ZPixmap, 0, nullptr, width, height, 32, 0);
  // The image was created without a buffer and with 0 bytes a line, so Xlib worked out the padded
  // row length itself. The buffer must come from malloc because XDestroyImage releases it with
  // free.
  image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * height));
  for (int y = 0; y < screen.height(); ++y)
    for (int x = 0; x < screen.width(); ++x) XPutPixel(image, x, y, PixelOf(display, Pattern(x, y)));
  pixmap_ = XCreatePixmap(display, screen.root(), width, height, depth);
  GC gc = XCreateGC(display, pixmap_, 0, nullptr);
  XPutImage(display, pixmap_, gc, image, 0, 0, 0, 0, width, height);
  XFreeGC(display, gc);
  XDestroyImage(image);

  XSetWindowAttributes attributes{};
  attributes.background_pixmap = pixmap_;
  window_ = XCreateWindow(display, screen.root(), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixmap, &attributes);
  XStoreName(display, window_, "pattern");
  // A desktop window: the window manager leaves it undecorated, where it asks to be, below all.
  const Atom desktopType = Intern(display, "_NET_WM_WINDOW_TYPE_DESKTOP");
  XChangeProperty(display, window_, Intern(display, "_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&desktopType), 1);
  SetSizeHints(display, window_, {0, 0}, int(width), int(height));
  // Mapped last, since the window manager reads the type and the hints when it handles the map
  // request.
  XMapWindow(display, window_);
  XSync(display, False);
}

PatternDesktop::~PatternDesktop() {
  XDestroyWindow(screen_.display(), window_);
  XFreePixmap(screen_.display(), pixmap_);
  XSync(screen_.display(), False);
}

bool PatternDesktop::Shown() const {
  const Screen::Pixels pixels = screen_.Grab({0, 0}, screen_.width(), screen_.height());
  if (pixels.rgb.empty()) return false;
  // Probes (5, 3), (46, 3), (87, 3) and so on, then the row at y = 40. A foreign area of 41 x 37
  // or more covers at least one probe, while a smaller one can lie between them unseen.
  for (int y = 3; y < screen_.height(); y += 37)
    for (int x = 5; x < screen_.width(); x += 41)
      if (pixels.At({x, y}) != Pattern(x, y)) return false;
  return true;
}

OtherWindow::OtherWindow(Screen& screen, Point at, int width, int height, Rgb colour, Kind kind)
    : screen_(screen) {
  Display* display = screen.display();
  XSetWindowAttributes attributes{};
  attributes.background_pixel = PixelOf(display, colour);
  attributes.override_redirect = kind == Kind::OverrideRedirect;
  window_ =
      XCreateWindow(display, screen.root(), at.x, at.y, unsigned(width), unsigned(height), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  XStoreName(display, window_, "other program");
  SetSizeHints(display, window_, at, width, height);
  XMapWindow(display, window_);
  // A managed window's map request is redirected to the window manager, so the window may not be
  // on the screen yet after this.
  XSync(display, False);
}

OtherWindow::~OtherWindow() {
  XDestroyWindow(screen_.display(), window_);
  XSync(screen_.display(), False);
}

bool OtherWindow::Activate() {
  Display* display = screen_.display();
  const Atom active = Intern(display, "_NET_ACTIVE_WINDOW");
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = active;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: the window manager does not second-guess it
  event.xclient.data.l[1] = CurrentTime;
  // The message goes to the root with these two masks because that is where a window manager
  // listens for such requests.
  XSendEvent(display, screen_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  // The property says which window the manager calls active, the focus where keys really go; they
  // change in separate steps, so both are awaited.
  return WaitUntil([&] {
    return CardinalProperty(display, screen_.root(), active, XA_WINDOW) == window_ &&
           screen_.FocusedWindow() == window_;
  });
}

// For a client inside a frame inside the root, this gives the frame. The root itself, whose parent
// is 0, and a window that disappears during the climb give 0.
Window TopLevelOf(Screen& screen, Window window) {
  while (window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(screen.display(), window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return 0;
}

std::vector<Window> StackingOrder(Screen& screen) { return Children(screen.display(), screen.root()); }

// --- Magnifier ----------------------------------------------------------------------------------

std::optional<Magnifier::WindowState> Magnifier::FindWindow(Screen& screen, const char* title) const {
  Display* display = screen.display();
  const Atom pidAtom = Intern(display, "_NET_WM_PID");
  // The whole tree is walked, not just the top level, because a window manager puts a managed
  // window inside its own frame. Taking from the back visits the topmost sibling first.
  std::vector<Window> pending = Children(display, screen.root());
  while (!pending.empty()) {
    const Window window = pending.back();
    pending.pop_back();
    XClassHint hint{};
    bool ours = false;
    if (XGetClassHint(display, window, &hint)) {
      ours = hint.res_name && std::strcmp(hint.res_name, "lupinara") == 0;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    // Tells this process's windows from those of another running instance; a window without the
    // property never equals the pid.
    if (ours) ours = CardinalProperty(display, window, pidAtom, XA_CARDINAL) == unsigned(pid());
    if (ours) {
      char* name = nullptr;
      ours = XFetchName(display, window, &name) && name && std::strcmp(name, title) == 0;
      if (name) XFree(name);
    }
    XWindowAttributes attributes{};
    // A match that vanishes before this request is not reported, and the search goes on.
    if (ours && XGetWindowAttributes(display, window, &attributes)) {
      WindowState state;
      state.window = window;
      state.viewable = attributes.map_state == IsViewable;
      Window child = 0;
      // The attributes give x and y relative to the parent, which may be a frame, so the window's
      // own corner is translated: a client at (1, 20) in a borderless frame at (100, 100) gives
      // (101, 120).
      XTranslateCoordinates(display, window, screen.root(), 0, 0, &state.at.x, &state.at.y, &child);
      state.width = attributes.width;
      state.height = attributes.height;
      return state;
    }
    const std::vector<Window> children = Children(display, window);
    pending.insert(pending.end(), children.begin(), children.end());
  }
  return std::nullopt;
}

// --- The picture in the window ------------------------------------------------------------------

ViewCheck CheckView(Screen& screen, Point windowAt, int windowWidth, int windowHeight, Point pictureAt,
                    Point blockAt, int zoom) {
  // Grab keeps root coordinates, so pictureAt is a place on the root here. For pixels from
  // GrabWindow, whose origin is (0, 0), it has to be relative to the window.
  return CheckPicture(screen, screen.Grab(windowAt, windowWidth, windowHeight), pictureAt, blockAt, zoom);
}

ViewCheck CheckPicture(const Screen& screen, const Screen::Pixels& pixels, Point pictureAt, Point blockAt,
                       int zoom) {
  // Passes on the screen's size alone and reads nothing from the display, so the verdict rests on
  // the pixels already taken, even if the window has moved since.
  return CheckPicture(screen.width(), screen.height(), pixels, pictureAt, blockAt, zoom);
}

}  // namespace blackbox
