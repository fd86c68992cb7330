#pragma once

#include <functional>
#include <memory>

#include "platform/Backend.h"

class QWidget;

namespace framework::backend::qt {

// A form: a top-level Qt window, on X11 inside a frame window of the presenter's.
std::unique_ptr<FormPeer> MakeFormPeer(std::function<void()> onCloseRequest);

// Gives the keyboard back to `control` and makes its form the active window again, after the
// program's own `dialog` has closed.
void GiveFocusBack(QWidget* control, const QWidget& dialog);

}  // namespace framework::backend::qt
