#pragma once

#include <cstdint>
#include <memory>

#include "platform/DesktopTypes.h"

// The desktop and keyboard calls that the window unit makes, under the names of the Windows user
// and graphics interfaces; behind them, the platform's DesktopSource (DesktopSource.h).
namespace desktop {

struct DeviceContext;
using HDC = DeviceContext*;
using HWND = struct DesktopWindow*;

constexpr std::uint32_t SRCCOPY = 0x00CC0020;

HWND GetDesktopWindow();
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC context);
// Copies from a desktop context into a memory context, clipped to the destination's bitmap.
bool BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, std::uint32_t rop);
// Negative (high bit set) while the key is down.
std::int16_t GetKeyState(int virtualKey);

// A memory context that draws into the surface that `surfaceOf(owner)` reports at the time of
// drawing, so that the owner may resize its pixels while the context lives.
HDC CreateMemoryDC(const void* owner, PixelSurface (*surfaceOf)(const void* owner));
void DeleteMemoryDC(HDC context);

// Owns a memory context for its lifetime.
struct MemoryDCDeleter {
  void operator()(DeviceContext* context) const { DeleteMemoryDC(context); }
};
using UniqueMemoryDC = std::unique_ptr<DeviceContext, MemoryDCDeleter>;

}  // namespace desktop
