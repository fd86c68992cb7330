#pragma once

// What the X11 back end offers beyond the desktop services, for the Qt back end.
namespace desktop {

// Whether the X display named by $DISPLAY accepts a connection.
bool X11DisplayReachable();

}  // namespace desktop
