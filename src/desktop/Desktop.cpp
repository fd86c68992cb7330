#include "desktop/Desktop.h"

#include "desktop/DesktopSource.h"

#include <algorithm>

namespace desktop {

namespace {

// The desktop's window needs no state of its own: every GetDesktopWindow hands out this one, and
// every GetWindowDC its context; ReleaseDC has nothing to give back. Tests still see each call
// pair as the code makes it.
DesktopWindow desktopWindow;

}  // namespace

HWND GetDesktopWindow() { return &desktopWindow; }

HDC GetWindowDC(HWND window) { return window == &desktopWindow ? &desktopWindow.Context() : nullptr; }

int ReleaseDC(HWND window, HDC context) {
  return window == &desktopWindow && context == &desktopWindow.Context() ? 1 : 0;
}

bool BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            std::uint32_t rop) {
  const auto* bitmap = dynamic_cast<const BitmapContext*>(destination);
  if (!bitmap || !dynamic_cast<const ScreenContext*>(source) || rop != SRCCOPY) return false;
  const PixelSurface target = bitmap->Surface();
  // Clip the destination rectangle to the bitmap and move the source corner with it.
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  const int right = std::min<long long>(static_cast<long long>(x) + width, target.width);
  const int bottom = std::min<long long>(static_cast<long long>(y) + height, target.height);
  if (right <= left || bottom <= top) return true;
  const CopyOutcome outcome = Source().CopyBlock({sourceX + (left - x), sourceY + (top - y)}, target,
                                                 {left, top}, {right - left, bottom - top});
  NoteCopy(outcome);
  return outcome.Done();
}

std::int16_t GetKeyState(int virtualKey) {
  return Source().IsKeyDown(virtualKey) ? static_cast<std::int16_t>(0x8000) : 0;
}

}  // namespace desktop
