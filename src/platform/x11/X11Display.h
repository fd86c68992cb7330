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

// Whether the X display named by $DISPLAY accepts a connection and its default visual has true
// colours: on a colour-mapped display (8 bits a pixel) Qt paints its windows black.
bool X11DisplayCanShowWindows();

// The name of Qt's platform plug-in that puts windows on an X display.
constexpr const char* kQtPlatformForX11 = "xcb";

}  // namespace desktop
