#pragma once

#include <functional>
#include <memory>

#include "backend/Backend.h"

class QWidget;

namespace framework::backend::qt {

class WindowPlacer;

// A form: a top-level Qt window, inside a frame window of `presenter`'s where there is one (on
// the X display; none on Qt's offscreen platform), whose viewer then presents its pictures too;
// placed by `placer` where there is one (in a Wayland session).
std::unique_ptr<FormPeer> MakeFormPeer(std::function<void()> onCloseRequest,
                                       desktop::WindowPresenter* presenter, WindowPlacer* placer);

// Gives the keyboard back to `control` and makes its form the active window again, after the
// program's own `dialog` has closed.
void GiveFocusBack(QWidget* control, const QWidget& dialog, desktop::WindowPresenter* presenter);

}  // namespace framework::backend::qt
