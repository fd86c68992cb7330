#pragma once

#include <cstdint>

// The plain values of the desktop calls: positions and sizes in device pixels, the pixels a copy
// lands in, and the keys asked about.
namespace desktop {

struct Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Pixels in the layout of a 24-bit BMP: rows bottom-up, blue-green-red, each row `stride` bytes.
struct PixelSurface {
  std::uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;

  std::uint8_t* Pixel(int x, int y) const { return bits + (height - 1 - y) * stride + 3 * x; }
};

// The keys that IsKeyDown is asked about besides letters, by their Windows virtual-key codes.
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;

}  // namespace desktop
