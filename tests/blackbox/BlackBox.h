// What the black-box tests drive and read: an X display (run-under-xvfb.sh --wm) with a test
// pattern on the desktop, the real lupinara process, its window, the pointer, the keyboard and the
// pixels on the screen.
#pragma once

// Before Xlib, whose macros (Bool, None, Status) would break GoogleTest's headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "XClient.h"

namespace blackbox {

using namespace std::chrono_literals;

struct Point {
  int x = 0, y = 0;
  friend bool operator==(Point, Point) = default;
};

struct Rgb {
  int red = 0, green = 0, blue = 0;
  friend bool operator==(Rgb, Rgb) = default;
};

constexpr Rgb kWhite{255, 255, 255};

std::string ToString(Point point);
std::string ToString(Rgb colour);

// The desktop pattern: solid 8 x 8 blocks, each colour unique on the screen (red names the block's
// column, green its row), and neighbouring blocks far apart in every case. Inside a block the
// magnifier's smoothing mixes only equal colours, so a magnified pixel there is exact.
constexpr int kPatternBlock = 8;
Rgb Pattern(int x, int y);

// Polls `condition` every 20 ms until it holds or `limit` has passed; says whether it held.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

// The test's own connection to the display of the environment (DISPLAY).
class Screen {
 public:
  // Fails the current test (and returns nullptr) when there is no display.
  static Screen* Open();

  Display* display() const { return display_.get(); }
  Window root() const { return DefaultRootWindow(display_.get()); }
  int width() const { return width_; }
  int height() const { return height_; }
  bool Contains(Point point) const {
    return point.x >= 0 && point.y >= 0 && point.x < width_ && point.y < height_;
  }

  void MovePointer(Point to);
  Point PointerPosition() const;
  // A left click at `at`, sent as one batch so that no other client's request lands between the
  // motion and the press.
  void ClickAt(Point at);
  void Tap(unsigned long keysym);
  void SetKey(unsigned long keysym, bool down);
  // A key by its place on the keyboard, whatever the layout makes of it.
  void SetKeycode(KeyCode code, bool down);
  // The keycode that gives `keysym` now; 0 (and a failure) when no key does.
  KeyCode CodeOf(unsigned long keysym);
  Window FocusedWindow() const;
  // Whether the keyboard focus is on `window` or on a window inside it.
  bool FocusIsIn(Window window) const;

  // The screen's pixels in the rectangle, clipped to the screen. Empty when nothing is left.
  struct Pixels {
    Point origin;
    int width = 0, height = 0;
    std::vector<Rgb> rgb;
    bool Contains(Point p) const {
      return p.x >= origin.x && p.y >= origin.y && p.x < origin.x + width && p.y < origin.y + height;
    }
    Rgb At(Point p) const { return rgb[std::size_t(p.y - origin.y) * width + (p.x - origin.x)]; }
  };
  Pixels Grab(Point at, int width, int height) const;
  // What `window` shows, in its own coordinates, taken in one request wherever it moves meanwhile.
  // Empty when the window cannot be read (unmapped, gone).
  Pixels GrabWindow(Window window) const;

 private:
  Screen(Display* display);
  xclient::UniqueDisplay display_;
  int width_ = 0, height_ = 0;
};

// Keys held through XTest for the life of this object, released in reverse order afterwards, so
// that a failed assertion never leaves a key down for the next test.
class HeldKeys {
 public:
  HeldKeys(Screen& screen, std::initializer_list<unsigned long> keysyms);
  HeldKeys(Screen& screen, std::vector<KeyCode> codes);
  ~HeldKeys();
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

 private:
  Screen& screen_;
  std::vector<KeyCode> codes_;
};

// A desktop window (below every other, undecorated) covering the screen with Pattern(). Its
// background is a server-side pixmap, so the server repaints it without our help.
class PatternDesktop {
 public:
  explicit PatternDesktop(Screen& screen);
  ~PatternDesktop();
  PatternDesktop(const PatternDesktop&) = delete;
  PatternDesktop& operator=(const PatternDesktop&) = delete;
  // Whether the screen shows the pattern at a few probe points.
  bool Shown() const;

 private:
  Screen& screen_;
  Pixmap pixmap_ = 0;
  Window window_ = 0;
};

// Another program's window of one colour: an ordinary one, managed by the window manager, or one
// that bypasses it (override-redirect, as menus, tooltips and on-screen keyboards do) and is
// mapped on top of all.
class OtherWindow {
 public:
  enum class Kind { Managed, OverrideRedirect };
  OtherWindow(Screen& screen, Point at, int width, int height, Rgb colour, Kind kind = Kind::Managed);
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;
  // Asks the window manager to activate it; says whether it became the active window.
  bool Activate();
  Window window() const { return window_; }

 private:
  Screen& screen_;
  Window window_ = 0;
};

// The root window's child that holds `window` (the window itself, or the frame of a managed one).
Window TopLevelOf(Screen& screen, Window window);
// The root's children, bottom first.
std::vector<Window> StackingOrder(Screen& screen);

// The program under test: LUPINARA_BINARY from the environment, else the one built beside the tests.
std::filesystem::path MagnifierBinary();

// The real lupinara, started in a private folder that is its working folder and holds its HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR, ... so that it touches nothing of the user's. Killed and
// removed with this object.
class Magnifier {
 public:
  // Variables to set (a value) or to remove (nullopt) in the environment the program gets.
  using Environment = std::map<std::string, std::optional<std::string>>;
  // `binary` is MagnifierBinary() unless given (a copy of it placed elsewhere, say).
  explicit Magnifier(const Environment& changes = {}, std::filesystem::path binary = {});
  ~Magnifier();
  Magnifier(const Magnifier&) = delete;
  Magnifier& operator=(const Magnifier&) = delete;

  pid_t pid() const { return pid_; }
  // The program's working folder, where its snapshot lands.
  const std::filesystem::path& folder() const { return folder_; }
  bool Running();
  // The wait status once the process has ended within `limit`.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  // What the program wrote on stdout and stderr so far.
  std::string Output() const;
  // Everything the program has said so far, for failure messages.
  std::string Describe() const;

  struct WindowState {
    Window window = 0;
    bool viewable = false;
    Point at;  // on the root window
    int width = 0, height = 0;
  };
  // The program's window titled `title` (WM_CLASS "lupinara", this process's _NET_WM_PID), if it
  // exists: "Form1", or "Lupinara" for the error dialog.
  std::optional<WindowState> FindWindow(Screen& screen, const char* title = "Form1") const;

 private:
  std::filesystem::path root_;    // removed with this object
  std::filesystem::path folder_;  // the working folder, inside root_
  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Compares the magnifier's window on the screen with the block of the desktop it should show:
// cell (i, j) of the picture, `zoom` x `zoom` pixels at pictureAt + zoom * (i, j), shows desktop
// pixel blockAt + (i, j). Only cells whose centre is on the screen and inside the window, and
// whose source pixel has eight neighbours of its own colour (Pattern() on the screen, white off
// it) are compared; elsewhere the smoothing legitimately mixes colours.
struct ViewCheck {
  int compared = 0;
  int comparedWhite = 0;  // of them, cells whose source lies off the screen
  int wrong = 0;
  std::string firstWrong;
  bool Matches() const { return compared > 0 && wrong == 0; }
  std::string Describe() const;
};
// The window is read at `windowAt`, `windowWidth` x `windowHeight`.
ViewCheck CheckView(Screen& screen, Point windowAt, int windowWidth, int windowHeight, Point pictureAt,
                    Point blockAt, int zoom);
// The same for a window already read into `pixels`, in which the picture's top-left is at `pictureAt`.
ViewCheck CheckPicture(const Screen& screen, const Screen::Pixels& pixels, Point pictureAt, Point blockAt,
                       int zoom);

}  // namespace blackbox
