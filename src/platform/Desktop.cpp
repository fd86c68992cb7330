#include "platform/Desktop.h"

#include "platform/DesktopSource.h"

#include <algorithm>

namespace desktop {

struct DeviceContext {
  enum class Kind { Screen, Memory } kind;
  const void* owner = nullptr;
  PixelSurface (*surfaceOf)(const void*) = nullptr;
};

namespace {

// The desktop context needs no state of its own: every GetWindowDC hands out this one, and
// ReleaseDC has nothing to give back. Tests still see each call pair as the code makes it.
DeviceContext screenContext{DeviceContext::Kind::Screen};
DesktopWindow* const desktopWindow = reinterpret_cast<DesktopWindow*>(&screenContext);

}  // namespace

HWND GetDesktopWindow() { return desktopWindow; }

HDC GetWindowDC(HWND window) { return window == desktopWindow ? &screenContext : nullptr; }

int ReleaseDC(HWND window, HDC context) {
  return window == desktopWindow && context == &screenContext ? 1 : 0;
}

bool BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, std::uint32_t rop) {
  if (!destination || !source || rop != SRCCOPY) return false;
  if (destination->kind != DeviceContext::Kind::Memory || source->kind != DeviceContext::Kind::Screen)
    return false;
  const PixelSurface target = destination->surfaceOf(destination->owner);
  // Clip the destination rectangle to the bitmap and move the source corner with it.
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  const int right = std::min<long long>(static_cast<long long>(x) + width, target.width);
  const int bottom = std::min<long long>(static_cast<long long>(y) + height, target.height);
  if (right <= left || bottom <= top) return true;
  const CopyOutcome outcome = Desktop().CopyBlock({sourceX + (left - x), sourceY + (top - y)}, target,
                                                  {left, top}, {right - left, bottom - top});
  NoteCopy(outcome);
  return outcome.Done();
}

std::int16_t GetKeyState(int virtualKey) {
  return Desktop().IsKeyDown(virtualKey) ? static_cast<std::int16_t>(0x8000) : 0;
}

HDC CreateMemoryDC(const void* owner, PixelSurface (*surfaceOf)(const void*)) {
  return new DeviceContext{DeviceContext::Kind::Memory, owner, surfaceOf};
}

void DeleteMemoryDC(HDC context) { delete context; }

}  // namespace desktop
