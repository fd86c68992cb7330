#pragma once

// What the X11 back end offers beyond the desktop services, for the Qt back end.
namespace desktop {

// Whether the X display named by $DISPLAY accepts a connection.
bool X11DisplayReachable();

// The name of Qt's platform plug-in that puts windows on an X display.
constexpr const char* kQtPlatformForX11 = "xcb";

}  // namespace desktop
