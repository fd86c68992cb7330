/*
 * Settles the whole plan in the constructor, in device pixels: the enlarged size first, then its
 * offset, its overlap with the view, and from these the two flags.
 */
#include "backend/ViewerPlan.h"

#include <algorithm>
#include <cmath>

namespace framework::backend {

namespace {

// The offset of a length `shown` in a length `view`: centred where it is smaller, else 0.
int Centred(int shown, int view) { return shown < view ? (view - shown) / 2 : 0; }

}  // namespace

ViewerPlan::ViewerPlan(desktop::Size picture, double scale, desktop::Size view, double devicePixelsPerUnit) {
  const bool hasPicture = picture.Width > 0 && picture.Height > 0;
  const double devicePixelsPerPicturePixel = scale * devicePixelsPerUnit;
  target = {static_cast<int>(std::lround(picture.Width * devicePixelsPerPicturePixel)),
            static_cast<int>(std::lround(picture.Height * devicePixelsPerPicturePixel))};
  // A 200 × 50 picture at 1.5 device pixels each becomes 300 × 75; in an 800 × 200 view it lies at
  // (250, 62), the half pixel dropped.
  at = {Centred(target.Width, view.Width), Centred(target.Height, view.Height)};
  const int left = std::max(at.X, 0), top = std::max(at.Y, 0);
  const int right = std::min(at.X + target.Width, view.Width);
  const int bottom = std::min(at.Y + target.Height, view.Height);
  if (hasPicture && right > left && bottom > top) {
    visibleAt = {left, top};
    visibleSize = {right - left, bottom - top};
  }
  // A covering picture has `at` (0, 0), since Centred gives 0 on both axes; zeroCopy relies on
  // that.
  coversView = hasPicture && target.Width >= view.Width && target.Height >= view.Height;
  zeroCopy = coversView && devicePixelsPerUnit == 1;
}

}  // namespace framework::backend
