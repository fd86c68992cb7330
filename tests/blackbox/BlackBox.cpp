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

int ChannelFrom(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  const int bits = std::popcount(mask);
  const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
  return bits >= 8 ? int(value >> (bits - 8)) : int(value * 255 / ((1ul << bits) - 1));
}

unsigned long ChannelTo(int value, unsigned long mask) {
  const int bits = std::popcount(mask);
  const unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(value) << (bits - 8)
                                         : static_cast<unsigned long>(value) >> (8 - bits);
  return (scaled << std::countr_zero(mask)) & mask;
}

unsigned long PixelOf(Display* display, Rgb colour) {
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  return ChannelTo(colour.red, visual->red_mask) | ChannelTo(colour.green, visual->green_mask) |
         ChannelTo(colour.blue, visual->blue_mask);
}

Atom Intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<unsigned long> CardinalProperty(Display* display, Window window, Atom property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &count, &after,
                         &data) != Success)
    return std::nullopt;
  std::optional<unsigned long> value;
  if (data && actualType == type && format == 32 && count == 1)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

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

std::filesystem::path MagnifierBinary() {
  if (const char* path = std::getenv("LUPINARA_BINARY"); path && *path) return path;
  return LUPINARA_BINARY;
}

std::string ToString(Point point) {
  return "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
}

std::string ToString(Rgb colour) {
  return "rgb(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
         std::to_string(colour.blue) + ")";
}

Rgb Pattern(int x, int y) {
  const int column = x / kPatternBlock;
  const int row = y / kPatternBlock;
  // 53 and 97 are odd, so red and green are one-to-one for the first 256 columns and rows; blue
  // stays below 128, so no block is near the white that the magnifier shows off the screen.
  return {(column * 53 + 17) & 0xff, (row * 97 + 101) & 0xff, ((column + row) * 71 + 30) & 0x7f};
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// --- Screen -------------------------------------------------------------------------------------

Screen* Screen::Open() {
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
      XCloseDisplay(display);
      return nullptr;
    }
    XSetErrorHandler(IgnoreXError);
    screen.reset(new Screen(display));
  }
  return screen.get();
}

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
  XTestFakeMotionEvent(display(), DefaultScreen(display()), at.x, at.y, CurrentTime);
  XTestFakeButtonEvent(display(), 1, True, CurrentTime);
  XTestFakeButtonEvent(display(), 1, False, CurrentTime);
  XSync(display(), False);
}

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
    focus = parent == root ? None : parent;
  }
  return false;
}

namespace {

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
  if (!image) return {};
  return PixelsOf(image, {0, 0}, attributes.visual);
}

HeldKeys::HeldKeys(Screen& screen, std::initializer_list<unsigned long> keysyms) : screen_(screen) {
  for (unsigned long keysym : keysyms)
    if (const KeyCode code = screen_.CodeOf(keysym)) codes_.push_back(code);
  for (const KeyCode code : codes_) screen_.SetKeycode(code, true);
}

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
  XSendEvent(display, screen_.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  return WaitUntil([&] {
    return CardinalProperty(display, screen_.root(), active, XA_WINDOW) == window_ &&
           screen_.FocusedWindow() == window_;
  });
}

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

Magnifier::Magnifier(const Environment& changes, std::filesystem::path binaryPath) {
  std::string pattern = (std::filesystem::temp_directory_path() / "lupinara-blackbox.XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  root_ = pattern;
  folder_ = root_ / "work";
  log_ = root_ / "output.log";
  for (const char* sub : {"work", "home", "data", "config", "cache", "runtime"})
    std::filesystem::create_directory(root_ / sub);
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);

  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // The display scale and the platform are what the tests set, never what the caller has.
  for (const char* name :
       {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
        "QT_ENABLE_HIGHDPI_SCALING", "QT_QPA_PLATFORM", "QT_USE_PHYSICAL_DPI", "QT_FONT_DPI"})
    variables.erase(name);
  variables["HOME"] = (root_ / "home").string();
  variables["XDG_DATA_HOME"] = (root_ / "data").string();
  variables["XDG_CONFIG_HOME"] = (root_ / "config").string();
  variables["XDG_CACHE_HOME"] = (root_ / "cache").string();
  variables["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
  for (const auto& [name, value] : changes) {
    if (value)
      variables[name] = *value;
    else
      variables.erase(name);
  }

  const std::string binary = (binaryPath.empty() ? MagnifierBinary() : binaryPath).string();
  if (access(binary.c_str(), X_OK) != 0) {
    ADD_FAILURE() << "no executable at " << binary << " (build the preset linux first)";
    return;
  }
  // Everything the child needs is prepared before fork(): after it only async-signal-safe calls.
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string argv0 = binary;
  char* argv[] = {argv0.data(), nullptr};
  const std::string work = folder_.string();
  const int output = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (output < 0 || input < 0) {
    ADD_FAILURE() << "cannot open the log or /dev/null: " << std::strerror(errno);
    if (output >= 0) close(output);
    if (input >= 0) close(input);
    return;
  }
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Dies with the test, also when the test is killed by its time-out.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    if (chdir(work.c_str()) != 0) _exit(126);
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(output);
  close(input);
  if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
}

Magnifier::~Magnifier() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!root_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

bool Magnifier::Running() {
  if (pid_ <= 0 || status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

std::optional<int> Magnifier::WaitForExit(std::chrono::milliseconds limit) {
  WaitUntil([&] { return !Running(); }, limit);
  return status_;
}

std::string Magnifier::Output() const {
  std::ifstream file(log_);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Magnifier::Describe() const {
  const std::string output = Output();
  return output.empty() ? "lupinara said nothing" : "lupinara said:\n" + output;
}

std::optional<Magnifier::WindowState> Magnifier::FindWindow(Screen& screen, const char* title) const {
  Display* display = screen.display();
  const Atom pidAtom = Intern(display, "_NET_WM_PID");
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
    if (ours) ours = CardinalProperty(display, window, pidAtom, XA_CARDINAL) == unsigned(pid_);
    if (ours) {
      char* name = nullptr;
      ours = XFetchName(display, window, &name) && name && std::strcmp(name, title) == 0;
      if (name) XFree(name);
    }
    XWindowAttributes attributes{};
    if (ours && XGetWindowAttributes(display, window, &attributes)) {
      WindowState state;
      state.window = window;
      state.viewable = attributes.map_state == IsViewable;
      Window child = 0;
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

std::string ViewCheck::Describe() const {
  std::ostringstream text;
  text << "compared " << compared << " cells (" << comparedWhite << " of them off the screen), " << wrong
       << " wrong";
  if (wrong) text << "; first: " << firstWrong;
  return text.str();
}

ViewCheck CheckView(Screen& screen, Point windowAt, int windowWidth, int windowHeight, Point pictureAt,
                    Point blockAt, int zoom) {
  return CheckPicture(screen, screen.Grab(windowAt, windowWidth, windowHeight), pictureAt, blockAt, zoom);
}

ViewCheck CheckPicture(const Screen& screen, const Screen::Pixels& pixels, Point pictureAt, Point blockAt,
                       int zoom) {
  constexpr int kBlockWidth = 200, kBlockHeight = 50;
  constexpr int kTolerance = 6;  // rounding in the smoothing; neighbouring blocks are > 50 apart
  const auto desktopAt = [&](Point p) { return screen.Contains(p) ? Pattern(p.x, p.y) : kWhite; };
  // The colour of a source pixel whose neighbours all share it.
  const auto uniform = [&](Point p) -> std::optional<Rgb> {
    const Rgb colour = desktopAt(p);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (desktopAt({p.x + dx, p.y + dy}) != colour) return std::nullopt;
    return colour;
  };

  ViewCheck check;
  for (int j = 0; j < kBlockHeight; ++j)
    for (int i = 0; i < kBlockWidth; ++i) {
      const Point shownAt{pictureAt.x + i * zoom + zoom / 2, pictureAt.y + j * zoom + zoom / 2};
      const Point source{blockAt.x + i, blockAt.y + j};
      if (!pixels.Contains(shownAt)) continue;
      const std::optional<Rgb> want = uniform(source);
      if (!want) continue;
      ++check.compared;
      if (!screen.Contains(source)) ++check.comparedWhite;
      const Rgb got = pixels.At(shownAt);
      if (std::abs(got.red - want->red) > kTolerance || std::abs(got.green - want->green) > kTolerance ||
          std::abs(got.blue - want->blue) > kTolerance) {
        if (check.wrong++ == 0)
          check.firstWrong = "cell " + ToString(Point{i, j}) + " at " + ToString(shownAt) + " shows " +
                             ToString(got) + ", want " + ToString(*want) + " of desktop pixel " +
                             ToString(source);
      }
    }
  return check;
}

}  // namespace blackbox
