/*
 * Serves screen copies, pointer and key queries from public fields that a test sets between calls,
 * so each failure can be switched on and off at will. A copy evaluates the pixel function afresh
 * for each on-screen point, so replacing it changes what the next copy delivers.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

#include "desktop/Desktop.h"

// A desktop in memory: a pattern of pixels over a screen rectangle, a pointer and held keys.
class MemoryDesktop : public desktop::DesktopSource {
 public:
  // A colour that differs for every pixel near the origin, so that a shifted block shows.
  static std::uint32_t Pattern(int x, int y) {
    // For (10, 20): 130, 110 and 30 give 0x826E1E. Negative coordinates wrap in the unsigned cast,
    // and the mask keeps the low byte.
    return (static_cast<std::uint32_t>(x * 7 + 3 * y) & 0xFF) << 16 |
           (static_cast<std::uint32_t>(y * 5 + x) & 0xFF) << 8 | (static_cast<std::uint32_t>(x ^ y) & 0xFF);
  }

  int left = 0, top = 0, width = 1920, height = 1080;
  desktop::Point cursor;
  bool pointerUnreadable = false;
  std::set<int> heldKeys;
  bool copyFails = false;
  bool copyThrows = false;
  std::function<std::uint32_t(int, int)> pixel = Pattern;
  int copies = 0;

  // Right and bottom edges are excluded: by default x = 1919 is on screen, 1920 is not.
  bool OnScreen(int x, int y) const { return x >= left && y >= top && x < left + width && y < top + height; }

  desktop::CopyOutcome CopyBlock(desktop::Point source, const desktop::PixelSurface& target,
                                 desktop::Point at, desktop::Size size) override {
    // Counted before either failure, so tests can count failed attempts too.
    ++copies;
    if (copyThrows) throw std::runtime_error("the screen copy broke");
    if (copyFails) return desktop::CopyOutcome::Failed("the in-memory screen refuses");
    for (int j = 0; j < size.Height; ++j) {
      for (int i = 0; i < size.Width; ++i) {
        const int x = source.X + i, y = source.Y + j;
        // Off-screen pixels keep what the target already held.
        if (!OnScreen(x, y)) continue;
        const std::uint32_t rgb = pixel(x, y);
        std::uint8_t* out = target.Pixel(at.X + i, at.Y + j);
        // Bytes go out as blue, green, red.
        out[0] = rgb & 0xFF;
        out[1] = rgb >> 8 & 0xFF;
        out[2] = rgb >> 16 & 0xFF;
      }
    }
    return {};
  }
  std::optional<desktop::Point> CursorPos() override {
    if (pointerUnreadable) return std::nullopt;
    return cursor;
  }
  // The far corner measured from the origin: left -100 with width 300 gives 200.
  desktop::Size DesktopSize() override { return {left + width, top + height}; }
  bool IsKeyDown(int virtualKey) override { return heldKeys.count(virtualKey) > 0; }
};
