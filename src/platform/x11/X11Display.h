#pragma once

#include <memory>

#include "platform/DesktopSource.h"

// What the X11 back end offers the Qt back end.
namespace desktop {

// The desktop services and the window presenter on the X display named by $DISPLAY. Throws
// rtl::Exception with a clear message when it cannot be opened or its screen cannot be read.
std::unique_ptr<DesktopSource> MakeX11Desktop();

// Says in one line that the X display has gone, and ends the program with status 1.
[[noreturn]] void ExitForLostDisplay();

// Whether the X display named by $DISPLAY accepts a connection.
bool X11DisplayReachable();

// The name of Qt's platform plug-in that puts windows on an X display.
constexpr const char* kQtPlatformForX11 = "xcb";

}  // namespace desktop
