#pragma once

#include <memory>

#include "win32/Win32Form.h"

namespace framework::backend::win32 {

// The image viewer on `form`: a child window that paints its picture enlarged and smoothed.
std::unique_ptr<ImageViewerPeer> MakeViewerControl(Win32FormPeer& form);

}  // namespace framework::backend::win32
