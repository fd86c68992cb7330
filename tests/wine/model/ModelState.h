// What the Wine driver and the model of Windows (LupinaraWindowsModel.dll, put into the
// magnifier's process by the driver) share: a section named after the magnifier's process id, in
// which the driver says which of Windows' rules the model imitates, and the model writes what it
// saw the program do.
#pragma once

#include <windows.h>

#include <cstdio>

namespace model {

// The section's name for process `processId`.
inline void StateName(DWORD processId, wchar_t (&name)[64]) {
  std::swprintf(name, 64, L"Local\\LupinaraWindowsModel.%lu", static_cast<unsigned long>(processId));
}

// One thing the program did that a check looks at, as text: "move 385 245", "flush C:\...",
// "rename C:\... -> C:\...".
struct Event {
  char text[248];
};

struct State {
  // ---- set by the driver -------------------------------------------------------------------
  // Windows 10 1809 refuses a period on a high-resolution waitable timer.
  volatile LONG refusePeriodicTimers;
  // The foreground lock: SetForegroundWindow works only while the program handles the hot key's
  // message (and for the first window it shows).
  volatile LONG foregroundLock;
  // The secure desktop or a disconnected session: the pointer and the screen cannot be read.
  volatile LONG desktopUnreadable;
  // A window of a process that runs at a higher integrity level than the magnifier (0: none),
  // and whether it has the foreground: UIPI then hides the keyboard's state from the magnifier,
  // and the process's token cannot be opened. The driver says when it has the foreground (under
  // Wine another process may see the foreground change late).
  volatile ULONG_PTR elevatedWindow;
  volatile LONG elevatedHasForeground;
  // A window that the driver has just given the foreground (0: none): under Wine another process
  // may see the foreground change late, or not at all, so the driver says so, and the model sends
  // the foreground event for it.
  volatile ULONG_PTR foregroundGiven;
  // A second monitor from this x onwards (0: one monitor), at `secondMonitorDpi`; the windows
  // that move onto it get the messages that Windows sends when a window's DPI changes.
  volatile LONG secondMonitorLeft;
  volatile LONG secondMonitorDpi;
  // Keys that read as held for the program's GetAsyncKeyState, by virtual-key code: the program
  // sees them before any message they cause (a hot key's) arrives.
  volatile BYTE keysHeld[256];

  // ---- written by the model ----------------------------------------------------------------
  volatile LONG attached;  // the model is in place
  volatile LONG foregroundRefusals;
  volatile LONG dpiChanges;
  volatile LONG screenCopiesRefused;  // copies from the screen refused while unreadable
  volatile LONG screenCopiesMade;     // copies from the screen that succeeded
  volatile LONG eventCount;           // may exceed kMaxEvents; the rest are dropped
  static constexpr LONG kMaxEvents = 2048;
  Event events[kMaxEvents];
};

}  // namespace model
