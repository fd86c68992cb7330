#pragma once

// The key state on X11: which keycodes count as the keys the program asks about, in the active
// layout, and whether they are down.
#include <X11/XKBlib.h>

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>

#include "x11/X11Connection.h"
#include "x11/X11Pointer.h"

namespace desktop::x11 {

// XKB numbers the keyboard's layouts (groups) 0 to 3; one key may carry fewer of them than the
// keyboard has.
constexpr int kGroups = XkbNumKbdGroups;

class KeyboardState {
 public:
  // Ctrl and Alt come with the pointer's last reply while it is fresh.
  KeyboardState(X11Connection& connection, const PointerReader& pointer);
  KeyboardState(const KeyboardState&) = delete;
  KeyboardState& operator=(const KeyboardState&) = delete;

  bool IsKeyDown(int virtualKey);

 private:
  void HandleEvent(const XEvent& event);
  void ReadKeyboardMapping();
  bool ReadXkbKeyMapping();
  void ReadCoreKeyMapping();
  void ReadModifierMasks();
  void ReadActiveGroup();

  X11Connection& connection_;
  const PointerReader& pointer_;
  int xkbEventType_ = -1;        // -1: the server has no XKB
  bool mappingChanged_ = false;  // by a notice in the run of events being handled
  // By active group, then keycode: the virtual key that the key counts as, 0 for none.
  std::array<std::array<std::uint8_t, 256>, kGroups> virtualKeyOfCode_{};
  std::array<unsigned int, 256> modifierMaskOf_{};  // by virtual key: 0 for keys that are no modifier
  std::bitset<256> keysDown_;
  int activeGroup_ = 0;  // the keyboard's effective group, kept by the server's notices
  std::chrono::steady_clock::time_point keysReadAt_;
  bool keysRead_ = false;
};

}  // namespace desktop::x11
