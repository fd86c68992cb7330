// The benchmark's helper on the X display, kept apart from the programs it measures:
//
//   lupinara_xdrive background
//       paints a busy pattern on the root window's background, so the magnifiers copy and scale
//       real detail rather than one flat colour
//   lupinara_xdrive move [--hz 50] [--seconds S] [--box X0 Y0 X1 Y1]
//       moves the pointer through XTest along a smooth closed path inside the box, on a fixed
//       clock, until S seconds have passed (0: until killed)
//   lupinara_xdrive flicker [--hz H] [--seconds S] --box X0 Y0 X1 Y1
//       a small window of its own over the box, above the others and outside the window manager's
//       care, redrawn in another colour at a fixed rate, as a clock or a video would be
//   lupinara_xdrive watch (--pid P | --name NAME) [--seconds S] [--wait W]
//       finds that program's largest mapped window, by _NET_WM_PID or by its class or the start
//       of its title (waiting up to W seconds), prints "watching 0x...", then
//       counts for S seconds how often it was redrawn (DAMAGE) and moved (ConfigureNotify) and
//       prints "frames=F moves=M seconds=S window=0x..."
//
// Everything here costs the X server a little as well, so the measurement runs it the same way
// in the baseline (without a magnifier) as with one; only the watcher runs with the magnifier
// alone, and it asks for one damage event per redraw, not one per drawing request.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Scene.h"
#include "XClient.h"

namespace {

using Clock = std::chrono::steady_clock;

using xclient::UniqueDisplay;
using xclient::XFreeDeleter;

[[noreturn]] void Usage() {
  std::fputs(
      "usage: lupinara_xdrive background\n"
      "       lupinara_xdrive move [--hz 50] [--seconds S] [--box X0 Y0 X1 Y1]\n"
      "       lupinara_xdrive flicker [--hz H] [--seconds S] --box X0 Y0 X1 Y1\n"
      "       lupinara_xdrive watch (--pid P | --name NAME) [--seconds S] [--wait W]\n",
      stderr);
  std::exit(2);
}

UniqueDisplay Open() { return xclient::OpenOrExit("lupinara_xdrive"); }

// --- background ---------------------------------------------------------------------------------

int Background() {
  const UniqueDisplay display = Open();
  Display* d = display.get();
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  const int width = DisplayWidth(d, screen);
  const int height = DisplayHeight(d, screen);
  XImage* image = XCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, 0, nullptr,
                               width, height, 32, 0);
  if (!image) return 1;
  image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) XPutPixel(image, x, y, bench::BusyPixel(x, y, width, height));
  }
  const Pixmap pixmap = XCreatePixmap(d, root, width, height, DefaultDepth(d, screen));
  const GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(d, root, pixmap);
  XClearWindow(d, root);
  // The root holds its own reference to the pixmap, which outlives this connection.
  XFreeGC(d, gc);
  XFreePixmap(d, pixmap);
  XSync(d, False);
  return 0;
}

// --- move ---------------------------------------------------------------------------------------

int Move(double hz, double seconds, int x0, int y0, int x1, int y1) {
  const UniqueDisplay display = Open();
  Display* d = display.get();
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor)) {
    std::fputs("lupinara_xdrive: the X server has no XTEST extension\n", stderr);
    return 1;
  }
  if (x0 < 0) {
    const int screen = DefaultScreen(d);
    x0 = 0;
    y0 = 0;
    x1 = DisplayWidth(d, screen) - 1;
    y1 = DisplayHeight(d, screen) - 1;
  }
  bench::FollowPath(hz, seconds, {x0, y0, x1, y1}, [d](int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
    // Drain anything the server sent (errors), without waiting.
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
    }
  });
  return 0;
}

// --- flicker ------------------------------------------------------------------------------------

int Flicker(double hz, double seconds, int x0, int y0, int x1, int y1) {
  const UniqueDisplay display = Open();
  Display* d = display.get();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window window = XCreateWindow(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(x1 - x0 + 1),
                                      static_cast<unsigned>(y1 - y0 + 1), 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect, &attributes);
  XMapRaised(d, window);
  const GC gc = XCreateGC(d, window, 0, nullptr);
  const auto period = std::chrono::duration<double>(1.0 / hz);
  const auto start = Clock::now();
  for (long step = 0;; ++step) {
    if (seconds > 0 && step / hz >= seconds) break;
    // A new colour every step, with a bar that walks across, so that no two pictures are equal.
    XSetForeground(d, gc, static_cast<unsigned long>(step * 0x1f3d5b) & 0xffffff);
    XFillRectangle(d, window, gc, 0, 0, static_cast<unsigned>(x1 - x0 + 1),
                   static_cast<unsigned>(y1 - y0 + 1));
    XSetForeground(d, gc, ~static_cast<unsigned long>(step * 0x1f3d5b) & 0xffffff);
    XFillRectangle(d, window, gc, static_cast<int>(step % (x1 - x0 + 1)), 0, 4,
                   static_cast<unsigned>(y1 - y0 + 1));
    XFlush(d);
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
    }
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * (step + 1)));
  }
  XFreeGC(d, gc);
  XDestroyWindow(d, window);
  XSync(d, False);
  return 0;
}

// --- watch --------------------------------------------------------------------------------------

std::optional<unsigned long> CardinalProperty(Display* d, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      !data)
    return std::nullopt;
  const std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
  if (format != 32 || count < 1) return std::nullopt;
  return *reinterpret_cast<unsigned long*>(data);
}

// The class hint's name or class, or the title's beginning (some programs set no class hint).
bool NameMatches(Display* d, Window window, const std::string& name) {
  XClassHint hint{};
  bool match = false;
  if (XGetClassHint(d, window, &hint)) {
    match = (hint.res_name && name == hint.res_name) || (hint.res_class && name == hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  char* title = nullptr;
  if (!match && XFetchName(d, window, &title) && title) {
    match = std::strncmp(title, name.c_str(), name.size()) == 0;
    XFree(title);
  }
  return match;
}

struct Found {
  Window window = None;
  long area = 0;
};

// Searches the tree, since a window manager puts client windows inside frames of its own.
void Search(Display* d, Window window, long pid, const std::string& className, Atom pidAtom, Found& best) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(d, window, &attributes) && attributes.map_state == IsViewable &&
      attributes.c_class == InputOutput) {
    bool match = false;
    if (pid > 0) {
      const auto owner = CardinalProperty(d, window, pidAtom);
      match = owner && static_cast<long>(*owner) == pid;
    } else {
      match = NameMatches(d, window, className);
    }
    const long area = long(attributes.width) * attributes.height;
    if (match && area > best.area) best = {window, area};
    if (match) return;  // a client's own subwindows are part of it
  }
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, window, &root, &parent, &children, &count)) return;
  const std::unique_ptr<Window, XFreeDeleter> owned(children);
  for (unsigned int i = 0; i < count; ++i) Search(d, children[i], pid, className, pidAtom, best);
}

int Watch(long pid, const std::string& className, double seconds, double wait) {
  const UniqueDisplay display = Open();
  Display* d = display.get();
  int damageEvent = 0, damageError = 0;
  if (!XDamageQueryExtension(d, &damageEvent, &damageError)) {
    std::fputs("lupinara_xdrive: the X server has no DAMAGE extension\n", stderr);
    return 1;
  }
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  Found found;
  const auto giveUp =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
  while (true) {
    Search(d, DefaultRootWindow(d), pid, className, pidAtom, found);
    if (found.window != None || Clock::now() > giveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (found.window == None) {
    std::fputs("lupinara_xdrive: the program's window did not appear\n", stderr);
    return 1;
  }
  std::printf("watching 0x%lx\n", found.window);
  std::fflush(stdout);
  XSelectInput(d, found.window, StructureNotifyMask);
  // One event when the window's damage goes from none to some; subtracting re-arms it.
  const Damage damage = XDamageCreate(d, found.window, XDamageReportNonEmpty);
  XSync(d, False);

  long frames = 0, moves = 0;
  Time lastFrame = 0;
  bool anyFrame = false;
  int lastX = 0, lastY = 0;
  bool placed = false;
  const auto start = Clock::now();
  const auto end =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  while (Clock::now() < end) {
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == damageEvent + XDamageNotify) {
        const auto& notify = reinterpret_cast<const XDamageNotifyEvent&>(event);
        XDamageSubtract(d, damage, None, None);
        // A redraw may reach the server as several requests; those within a few milliseconds
        // are one frame.
        if (!anyFrame || notify.timestamp - lastFrame > 8) ++frames;
        anyFrame = true;
        lastFrame = notify.timestamp;
      } else if (event.type == ConfigureNotify) {
        const XConfigureEvent& configure = event.xconfigure;
        if (placed && (configure.x != lastX || configure.y != lastY)) ++moves;
        lastX = configure.x;
        lastY = configure.y;
        placed = true;
      } else if (event.type == DestroyNotify) {
        std::fputs("lupinara_xdrive: the window went away\n", stderr);
        return 1;
      }
    }
    XFlush(d);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left > 0) poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  XDamageDestroy(d, damage);
  XSync(d, False);
  std::printf("frames=%ld moves=%ld seconds=%.3f window=0x%lx\n", frames, moves, elapsed, found.window);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage();
  const std::string command = argv[1];
  bench::PathOptions path;
  double wait = 10;
  long pid = 0;
  std::string className;
  bench::ReadOptions(argc, argv, 2, Usage, [&](const std::string& option, auto next) {
    if (path.Take(option, next)) return true;
    if (option == "--wait")
      wait = std::atof(next());
    else if (option == "--pid")
      pid = std::atol(next());
    else if (option == "--name")
      className = next();
    else
      return false;
    return true;
  });
  const double hz = path.hz, seconds = path.seconds;
  const bench::Box& box = path.box;
  if (command == "background") return Background();
  if (command == "move") {
    if (!(hz > 0)) Usage();
    return Move(hz, seconds, box.x0, box.y0, box.x1, box.y1);
  }
  if (command == "flicker") {
    if (!(hz > 0) || box.x0 < 0 || box.x1 < box.x0 || box.y1 < box.y0) Usage();
    return Flicker(hz, seconds, box.x0, box.y0, box.x1, box.y1);
  }
  if (command == "watch") {
    if ((pid <= 0) == className.empty() || !(seconds > 0)) Usage();
    return Watch(pid, className, seconds, wait);
  }
  Usage();
}
