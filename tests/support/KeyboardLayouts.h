#pragma once

// Keyboard layouts for the tests that press keys: loaded as a user does, with setxkbmap (the
// server compiles them), and switched as a layout key does, by locking a group.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace xclient {

// The layout every test server starts with, and that each test leaves behind.
inline constexpr const char* kUsLayout = "-layout us";

// Loads the layouts that setxkbmap's `arguments` name on $DISPLAY; says whether it worked.
inline bool SetKeyboardLayouts(const std::string& arguments) {
  return std::system(("setxkbmap " + arguments).c_str()) == 0;
}

// Makes layout `group` (from 0) the active one.
inline void LockKeyboardGroup(Display* display, int group) {
  XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(display, False);
}

}  // namespace xclient
