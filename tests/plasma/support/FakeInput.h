// Input as a user would give it, through KWin's fake-input protocol (org_kde_kwin_fake_input):
// KWin handles it as it handles a real pointer and keyboard, so its scripts, its shortcuts and
// the focused window all see it. KWin offers the protocol to every client with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in its environment (tests/plasma/run-under-kwin.sh).
#pragma once

#include <initializer_list>
#include <memory>

namespace plasma_test {

class FakeInput {
 public:
  // Connects to the compositor named by WAYLAND_DISPLAY. Throws std::runtime_error where there
  // is none, or where it does not offer fake input.
  FakeInput();
  ~FakeInput();
  FakeInput(const FakeInput&) = delete;
  FakeInput& operator=(const FakeInput&) = delete;

  // Each returns once KWin has handled the events (a round trip).
  // The pointer to (x, y) on the screen, in KWin's units.
  void MovePointer(int x, int y);
  // The pointer to (x, y), then the left button pressed and released there.
  void Click(int x, int y);
  // A key by its evdev code (linux/input-event-codes.h: KEY_LEFTCTRL, KEY_X, ...).
  void Key(int evdevCode, bool down);
  // The keys pressed in the order given, then released in reverse.
  void Chord(std::initializer_list<int> evdevCodes);

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace plasma_test
