// Where the magnifier's window stands beside the pointer and where its picture stands in the
// window, as every desktop's black-box tests expect them.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "Picture.h"

namespace blackbox {

constexpr Point kWindowOffset{85, 45};  // from the pointer to the window's top-left corner
constexpr Point kBlockOffset{40, 20};   // from the block's top-left corner to the pointer
constexpr int kClientWidth = 790, kClientHeight = 185;
constexpr int kViewerWidth = 800, kViewerHeight = 200;  // units, at the client area's top-left

// The lens factor of the program under test: the window unit's (its viewer's BitmapScale, read
// from Unit1.form when the tests are built), or that of a program built with another lens, which
// its test names in LUPINARA_LENS_FACTOR.
inline int LensFactor() {
  if (const char* factor = std::getenv("LUPINARA_LENS_FACTOR"); factor && *factor) return std::atoi(factor);
  return LUPINARA_LENS_FACTOR;
}

// Where the picture's top-left stands in the window at `scale` device pixels a unit: the viewer
// centres a picture smaller than itself, along each axis where it is smaller.
inline Point PictureOffset(int scale) {
  const int lens = LensFactor();
  return {scale * std::max(0, (kViewerWidth - kBlockWidth * lens) / 2),
          scale * std::max(0, (kViewerHeight - kBlockHeight * lens) / 2)};
}

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline Point operator*(int k, Point a) { return {k * a.x, k * a.y}; }

}  // namespace blackbox
