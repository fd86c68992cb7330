// The framework's screen: the pointer and the desktop's size, in framework units.
#include "backend/Backend.h"
#include "framework/Framework.h"

#include <cmath>

namespace framework {

TScreen Screen;

desktop::Point TScreen::MousePixelPos() const { return desktop::PointerPosition(); }

TPointF TScreen::MousePos() const { return UnitsOf(MousePixelPos()); }

TPointF TScreen::UnitsOf(desktop::Point pixel) const {
  const double scale = Application.Platform().GetScreenMetrics().scale;
  return {std::round(pixel.X / scale), std::round(pixel.Y / scale)};
}

int TScreen::Width() const { return Application.Platform().GetScreenMetrics().width; }
int TScreen::Height() const { return Application.Platform().GetScreenMetrics().height; }

}  // namespace framework
