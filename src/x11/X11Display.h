#pragma once

// The process-wide answers about the X display, for the one place that puts Qt's windows on it
// (LinuxPlatform.cpp) and for the error handling of every connection.
namespace desktop::x11 {

// Says in one line that the X display has gone, and ends the program with status 1.
[[noreturn]] void ExitForLostDisplay();

// Whether the X display named by $DISPLAY accepts a connection and its default visual has true
// colours: on a colour-mapped display (8 bits a pixel) Qt paints its windows black.
bool X11DisplayCanShowWindows();

// The name of Qt's platform plug-in that puts windows on an X display.
constexpr const char* kQtPlatformForX11 = "xcb";

}  // namespace desktop::x11
