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

#include "MagnifierProcess.h"
#include "Picture.h"
#include "WaitUntil.h"
#include "XClient.h"

namespace blackbox {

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
  using Pixels = blackbox::Pixels;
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

// The real lupinara (MagnifierProcess), with its windows on the X display.
class Magnifier : public MagnifierProcess {
 public:
  using MagnifierProcess::MagnifierProcess;

  struct WindowState {
    Window window = 0;
    bool viewable = false;
    Point at;  // on the root window
    int width = 0, height = 0;
  };
  // The program's window titled `title` (WM_CLASS "lupinara", this process's _NET_WM_PID), if it
  // exists: "Form1", or "Lupinara" for the error dialog.
  std::optional<WindowState> FindWindow(Screen& screen, const char* title = "Form1") const;
};

// Compares the magnifier's window on the screen with the block of the desktop it should show
// (CheckPicture in Picture.h).
// The window is read at `windowAt`, `windowWidth` x `windowHeight`.
ViewCheck CheckView(Screen& screen, Point windowAt, int windowWidth, int windowHeight, Point pictureAt,
                    Point blockAt, int zoom);
// The same for a window already read into `pixels`, in which the picture's top-left is at `pictureAt`.
ViewCheck CheckPicture(const Screen& screen, const Screen::Pixels& pixels, Point pictureAt, Point blockAt,
                       int zoom);

}  // namespace blackbox
