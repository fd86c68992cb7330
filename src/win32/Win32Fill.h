#pragma once

// Before windows.h, which defines some of the desktop calls' names as macros.
#include "framework/Framework.h"

#include <windows.h>

namespace framework::backend::win32 {

// Paints `fill` over `area` of `context`, whose point (0, 0) is `origin` in a client area of
// `clientSize`, the size to which the gradient's positions are relative. Throws rtl::Exception
// when GDI cannot make what the painting needs: the window procedure's guard shows it, and the
// painting's end still validates the area, so a failure is not repeated at once.
void PaintFill(HDC context, const TFill& fill, const RECT& area, POINT origin, SIZE clientSize);

}  // namespace framework::backend::win32
