#pragma once

#include <cstdint>

// The desktop room's one header for the rest of the program: its parts come with it.
#include "desktop/DesktopSource.h"
#include "desktop/DesktopTypes.h"
#include "desktop/WindowPresenter.h"

// The desktop and keyboard calls that the window unit makes, under the names of the Windows user
// and graphics interfaces; behind them, the platform's DesktopSource (DesktopSource.h).
namespace desktop {

// Where a bitmap context draws: the pixels of a bitmap at the time of drawing, so that the
// bitmap may resize its pixels while the context lives.
class SurfaceOwner {
 public:
  virtual PixelSurface Surface() = 0;

 protected:
  ~SurfaceOwner() = default;
};

// What a block copy reads from or draws into.
class DeviceContext {
 public:
  virtual ~DeviceContext() = default;
};

// The desktop's pixels, which BitBlt reads.
class ScreenContext final : public DeviceContext {};

// A bitmap's pixels, which BitBlt draws into.
class BitmapContext final : public DeviceContext {
 public:
  explicit BitmapContext(SurfaceOwner& owner) : owner_(owner) {}
  PixelSurface Surface() const { return owner_.Surface(); }

 private:
  SurfaceOwner& owner_;
};

// The desktop's window, whose window context is the screen.
class DesktopWindow {
 public:
  ScreenContext& Context() { return context_; }

 private:
  ScreenContext context_;
};

using HDC = DeviceContext*;
using HWND = DesktopWindow*;

constexpr std::uint32_t SRCCOPY = 0x00CC0020;

// The keys that, held with Ctrl and Alt, close, hide and show the window, by their virtual-key
// codes (a letter's is its capital). The window unit reads them at each tick; on Windows the form
// also takes them as hot keys, which arrive where reading the keyboard sees nothing.
struct WindowChordKeys {
  int close;
  int hide;
  int show;
};
inline constexpr WindowChordKeys ChordKeys{'X', 'B', 'Z'};

HWND GetDesktopWindow();
// The screen's context for the desktop's window; nothing for any other.
HDC GetWindowDC(HWND window);
// 1 for the desktop window's own context, else 0.
int ReleaseDC(HWND window, HDC context);
// Copies from the screen's context into a bitmap context, clipped to the destination's bitmap;
// false for any other pair of contexts.
bool BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            std::uint32_t rop);
// Negative (high bit set) while the key is down.
std::int16_t GetKeyState(int virtualKey);

}  // namespace desktop
