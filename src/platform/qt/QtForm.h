#pragma once

#include <functional>
#include <memory>

#include "platform/Backend.h"

namespace framework::backend::qt {

// A form: a top-level Qt window, on X11 inside a frame window of the presenter's.
std::unique_ptr<FormPeer> MakeFormPeer(std::function<void()> onCloseRequest);

}  // namespace framework::backend::qt
