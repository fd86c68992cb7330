// The key state on X11: which keycodes count as the keys the program asks about, in the active
// layout, and whether they are down.
#include "x11/X11Keyboard.h"

#include <X11/keysym.h>

#include <algorithm>
#include <memory>

namespace desktop::x11 {
namespace {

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

// The group of `code` that counts while `group` is active: a key with fewer groups maps the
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

// A tick asks for Ctrl and Alt and, only while both are held, for the three letters of the chords,
// all within microseconds: one key map serves them all. Ctrl and Alt come with the pointer's reply,
// read at the start of the tick.
constexpr auto kKeymapReuse = std::chrono::milliseconds(5);

}  // namespace

KeyboardState::KeyboardState(X11Connection& connection, const PointerReader& pointer)
    : connection_(connection), pointer_(pointer) {
  Display* display = connection_.display();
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
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    xkbEventType_ = xkbEvent;
  }
  ReadKeyboardMapping();
  connection_.OnEvent([this](const XEvent& event) { HandleEvent(event); });
  connection_.AfterEvents([this] {
    if (!mappingChanged_) return;
    mappingChanged_ = false;
    ReadKeyboardMapping();
  });
}

void KeyboardState::HandleEvent(const XEvent& event) {
  if (event.type == MappingNotify) {
    XMappingEvent mapping = event.xmapping;
    XRefreshKeyboardMapping(&mapping);
    if (mapping.request != MappingPointer) mappingChanged_ = true;
  } else if (event.type == xkbEventType_) {
    const auto& notice = reinterpret_cast<const XkbEvent&>(event);
    if (notice.any.xkb_type == XkbStateNotify)
      activeGroup_ = notice.state.group & (kGroups - 1);
    else
      mappingChanged_ = true;  // the other notices we selected are keymap changes
  }
}

// A key counts as the key its unshifted keysym names in the active group only, as a virtual key
// does on Windows: with two layouts, the key that gives B in one and X in the other is B while the
// first is active.
bool KeyboardState::IsKeyDown(int virtualKey) {
  // 0 stands for the keys that count as none.
  if (virtualKey <= 0 || virtualKey >= static_cast<int>(modifierMaskOf_.size())) return false;
  const auto now = std::chrono::steady_clock::now();
  connection_.HandleQueuedEvents();
  if (const unsigned int modifiers = modifierMaskOf_[virtualKey])
    if (const auto pointerModifiers = pointer_.RecentModifiers(now, kKeymapReuse))
      return (*pointerModifiers & modifiers) != 0;
  if (!keysRead_ || now - keysReadAt_ > kKeymapReuse) {
    char keys[32] = {};
    XQueryKeymap(connection_.display(), keys);
    for (std::size_t code = 0; code < keysDown_.size(); ++code)
      keysDown_[code] = (keys[code / 8] >> (code % 8)) & 1;
    keysReadAt_ = now;
    keysRead_ = true;
  }
  // After the query, so that a mapping change the server sent before its reply is already seen.
  connection_.HandleQueuedEvents();
  const auto& virtualKeys = virtualKeyOfCode_[static_cast<std::size_t>(activeGroup_)];
  for (std::size_t code = 0; code < keysDown_.size(); ++code)
    if (keysDown_[code] && virtualKeys[code] == virtualKey) return true;
  return false;
}

void KeyboardState::ReadKeyboardMapping() {
  for (auto& virtualKeys : virtualKeyOfCode_) virtualKeys.fill(0);
  if (ReadXkbKeyMapping())
    ReadActiveGroup();
  else
    ReadCoreKeyMapping();
  ReadModifierMasks();
}

// At the start and after a keymap change, which may bring fewer groups; the notices keep it
// from then on.
void KeyboardState::ReadActiveGroup() {
  XkbStateRec state{};
  activeGroup_ =
      XkbGetState(connection_.display(), XkbUseCoreKbd, &state) == Success ? state.group & (kGroups - 1) : 0;
}

// A group without Latin letters (Russian, Greek) borrows the keys of the first group that has
// them, so that Ctrl+Alt+X stays on the key that gives X there, as shortcuts do in every toolkit.
bool KeyboardState::ReadXkbKeyMapping() {
  if (xkbEventType_ < 0) return false;
  const std::unique_ptr<XkbDescRec, KeyboardDescriptionDeleter> keyboard(
      XkbGetMap(connection_.display(), XkbKeySymsMask, XkbUseCoreKbd));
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
void KeyboardState::ReadCoreKeyMapping() {
  Display* display = connection_.display();
  int minCode = 0;
  int maxCode = 0;
  XDisplayKeycodes(display, &minCode, &maxCode);
  int symsPerCode = 0;
  const std::unique_ptr<KeySym, XFreeDeleter> syms(
      XGetKeyboardMapping(display, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &symsPerCode));
  if (!syms) return;
  for (int code = minCode; code <= maxCode; ++code) {
    const int key = VirtualKeyOf(syms.get()[(code - minCode) * symsPerCode]);
    for (auto& virtualKeys : virtualKeyOfCode_) virtualKeys[code] = static_cast<std::uint8_t>(key);
  }
}

// Which of the eight modifier bits the Ctrl and Alt keys of any group set.
void KeyboardState::ReadModifierMasks() {
  modifierMaskOf_.fill(0);
  const std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> modifiers(
      XGetModifierMapping(connection_.display()), &XFreeModifiermap);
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

}  // namespace desktop::x11
