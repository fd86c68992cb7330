#pragma once

// What the Linux back end offers beyond the framework's back-end interface (platform/Backend.h).
namespace framework::backend {

// Starts the application on Qt's offscreen platform instead of the X display: the widgets are
// real but drawn off the screen. For tests that drive the forms with an in-memory desktop; the
// program itself always runs on X11 (InitializeApplication).
void InitializeOffscreenApplication();

}  // namespace framework::backend
