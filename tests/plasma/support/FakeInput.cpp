/*
 * Opens one Wayland connection and turns calls into requests on KWin's fake-input protocol. The
 * constructor connects, lets the registry callback bind the protocol object during a first round
 * trip, then introduces the client before any input is sent. Every input method queues its
 * requests on that connection and ends in a round trip, which blocks until the compositor has
 * processed them and throws std::runtime_error once the connection is broken.
 */
#include "FakeInput.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fake-input-client-protocol.h"

namespace plasma_test {

namespace {

constexpr std::uint32_t kReleased = 0, kPressed = 1;
// Version 4 brings keyboard_key; pointer_motion_absolute came with 3.
constexpr std::uint32_t kVersion = 4;

}  // namespace

struct FakeInput::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  org_kde_kwin_fake_input* input = nullptr;
  std::uint32_t offeredVersion = 0;

  // The proxies go before the display they belong to. Each check matters because the constructor
  // can throw with only some of them made.
  ~Connection() {
    if (input) org_kde_kwin_fake_input_destroy(input);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  static void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<Connection*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) != 0 || self->input) return;
    self->offeredVersion = version;
    // Binding above the offered version is a protocol error, so `input` stays null; offeredVersion
    // then tells the constructor "too old" (3, say) from "not offered" (0).
    if (version < kVersion) return;
    self->input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, kVersion));
  }
  static void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

  void RoundTrip() {
    if (wl_display_roundtrip(display) < 0)
      throw std::runtime_error("fake input: the Wayland connection broke (" +
                               std::string(std::strerror(errno)) + ")");
  }
};

FakeInput::FakeInput() : connection_(std::make_unique<Connection>()) {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) throw std::runtime_error("fake input: WAYLAND_DISPLAY is not set");
  connection_->display = wl_display_connect(nullptr);
  if (!connection_->display)
    throw std::runtime_error(std::string("fake input: cannot connect to the Wayland display ") + name);
  // Static because libwayland keeps the pointer to the listener, not a copy. Global runs inside
  // the RoundTrip below, with the Connection as its `data`.
  static const wl_registry_listener listener{&Connection::Global, &Connection::GlobalRemove};
  connection_->registry = wl_display_get_registry(connection_->display);
  wl_registry_add_listener(connection_->registry, &listener, connection_.get());
  connection_->RoundTrip();
  if (!connection_->input) {
    if (connection_->offeredVersion)
      throw std::runtime_error("fake input: the compositor offers org_kde_kwin_fake_input version " +
                               std::to_string(connection_->offeredVersion) + ", older than " +
                               std::to_string(kVersion));
    throw std::runtime_error(std::string("fake input: the compositor at ") + name +
                             " offers no org_kde_kwin_fake_input (KWin offers it only with "
                             "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 or to a trusted desktop entry)");
  }
  org_kde_kwin_fake_input_authenticate(connection_->input, "lupinara tests", "drives the magnifier in tests");
  connection_->RoundTrip();
}

FakeInput::~FakeInput() = default;

void FakeInput::MovePointer(int x, int y) {
  // Wayland's fixed-point numbers carry 8 fractional bits: x = 100 travels as 25600.
  org_kde_kwin_fake_input_pointer_motion_absolute(connection_->input, wl_fixed_from_int(x),
                                                  wl_fixed_from_int(y));
  connection_->RoundTrip();
}

void FakeInput::Click(int x, int y) {
  // The three requests share one round trip; Wayland keeps their order, so the pointer has arrived
  // before the button goes down.
  org_kde_kwin_fake_input_pointer_motion_absolute(connection_->input, wl_fixed_from_int(x),
                                                  wl_fixed_from_int(y));
  org_kde_kwin_fake_input_button(connection_->input, BTN_LEFT, kPressed);
  org_kde_kwin_fake_input_button(connection_->input, BTN_LEFT, kReleased);
  connection_->RoundTrip();
}

void FakeInput::Key(int evdevCode, bool down) {
  org_kde_kwin_fake_input_keyboard_key(connection_->input, static_cast<std::uint32_t>(evdevCode),
                                       down ? kPressed : kReleased);
  connection_->RoundTrip();
}

void FakeInput::Chord(std::initializer_list<int> evdevCodes) {
  // Key makes a round trip for each event, so Ctrl+Alt+B is six of them: Ctrl, Alt, B down, then
  // B, Alt, Ctrl up.
  for (const int code : evdevCodes) Key(code, true);
  for (auto code = std::rbegin(evdevCodes); code != std::rend(evdevCodes); ++code) Key(*code, false);
}

}  // namespace plasma_test
