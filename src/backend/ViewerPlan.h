#pragma once

#include "desktop/Desktop.h"

namespace framework::backend {

// How an image viewer shows a picture of `picture` pixels enlarged `scale` times (the lens
// factor, the viewer's BitmapScale) in a view of `view` device pixels, at `devicePixelsPerUnit`
// device pixels to a framework unit. Every back end's viewer follows it, so that any lens factor
// gives the same picture everywhere, by a faster path only where one applies. The enlarger picks
// its own fast path from the sizes alone (SmoothEnlarger::TakesFourTimesPath).
struct ViewerPlan {
  ViewerPlan(desktop::Size picture, double scale, desktop::Size view, double devicePixelsPerUnit);

  // The enlarged picture in device pixels, and where its top-left lies in the view: at the
  // view's top-left, centred only along an axis on which it is smaller than the view.
  desktop::Size target;
  desktop::Point at;
  // The part of the view that the picture covers; empty without a picture.
  desktop::Point visibleAt;
  desktop::Size visibleSize;
  // Whether the picture covers the whole view, so that nothing of what lies beneath shows.
  bool coversView = false;
  // Whether the picture may go to the screen straight from shared memory: the presenter draws
  // it at the view's top-left, one pixel to a device pixel, with nothing beneath it.
  bool zeroCopy = false;
};

}  // namespace framework::backend
