// The form's background: a solid colour, the system's face colour, or a linear gradient.
#include "win32/Win32Fill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "win32/Win32Support.h"

namespace framework::backend::win32 {

namespace {

using win32::GdiObject;
using win32::MemoryDC;
using win32::Selection;

// A COLORREF keeps red in its lowest byte, the reverse of the framework's order: 0xFF102030
// becomes 0x00302010.
COLORREF ToColorRef(std::uint32_t argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

// The gradient's colour at `t` along its axis, padded beyond the first and last point. The
// colours are opaque in every description we have, so alpha is not blended.
std::uint32_t GradientColour(const std::vector<TGradientPoint>& points, double t) {
  if (points.empty()) return 0xFFFFFFFF;
  if (t <= points.front().Offset) return points.front().Color;
  // Finds the first point at or beyond `t`, so the points must be sorted by offset. Where two
  // share an offset, the colour jumps there: `t` at the offset takes the earlier point's colour,
  // and just past it the blend starts from the later one's.
  for (std::size_t i = 1; i < points.size(); ++i) {
    const TGradientPoint& from = points[i - 1];
    const TGradientPoint& to = points[i];
    if (t <= to.Offset) {
      const double span = to.Offset - from.Offset;
      const double f = span > 0 ? (t - from.Offset) / span : 1;
      std::uint32_t colour = 0xFF000000;
      // Blue, green and red are blended separately, so none carries into its neighbour. Halfway
      // from 0 to 255 is 127.5, which rounds to 128.
      for (int shift = 0; shift < 24; shift += 8) {
        const double a = (from.Color >> shift) & 0xFF;
        const double b = (to.Color >> shift) & 0xFF;
        colour |= static_cast<std::uint32_t>(std::lround(a + (b - a) * f)) << shift;
      }
      return colour;
    }
  }
  return points.back().Color;
}

}  // namespace

void PaintFill(HDC context, const TFill& fill, const RECT& area, POINT origin, SIZE clientSize) {
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return;
  // A gradient without points is painted in the system's face colour, like every kind that is
  // neither solid nor gradient.
  if (fill.Kind != TFillKind::Gradient || fill.Points.empty()) {
    const COLORREF colour =
        fill.Kind == TFillKind::Solid ? ToColorRef(fill.Color) : ::GetSysColor(COLOR_BTNFACE);
    const GdiObject brush(::CreateSolidBrush(colour));
    win32::Require(static_cast<bool>(brush), "Making the window's background brush");
    ::FillRect(context, &area, static_cast<HBRUSH>(brush.Get()));
    return;
  }
  std::vector<TGradientPoint> points = fill.Points;
  // The sort is stable: points with equal offsets keep their given order, which decides the
  // direction of a sharp colour change.
  std::stable_sort(points.begin(), points.end(),
                   [](const TGradientPoint& a, const TGradientPoint& b) { return a.Offset < b.Offset; });
  // Positions are fractions of the client area, turned into pixels here.
  const double startX = fill.StartPosition.X * clientSize.cx;
  const double startY = fill.StartPosition.Y * clientSize.cy;
  const double axisX = (fill.StopPosition.X - fill.StartPosition.X) * clientSize.cx;
  const double axisY = (fill.StopPosition.Y - fill.StartPosition.Y) * clientSize.cy;
  const double axisLength2 = axisX * axisX + axisY * axisY;

  BITMAPINFO info = win32::TopDownBitmapInfo(width, height);
  void* bits = nullptr;
  const GdiObject bitmap(::CreateDIBSection(context, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  win32::Require(bitmap && bits, "Making the gradient's bitmap");
  const MemoryDC memory(::CreateCompatibleDC(context));
  win32::Require(static_cast<bool>(memory), "Making a context for the gradient");
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Measured at the pixel's centre and in client coordinates, so an area painted separately
      // continues the gradient around it. With an axis from 0 to 200 across, x = 49 gives 49.5 /
      // 200 = 0.2475.
      const double px = origin.x + area.left + x + 0.5 - startX;
      const double py = origin.y + area.top + y + 0.5 - startY;
      // The projection onto the axis, as a fraction of its length. When start and stop coincide
      // there is no axis, and `t` stays 0 instead of dividing by zero.
      const double t = axisLength2 > 0 ? (px * axisX + py * axisY) / axisLength2 : 0;
      pixels[static_cast<std::size_t>(y) * width + x] = GradientColour(points, t) & 0xFFFFFF;
    }
  }
  ::GdiFlush();
  // Declared last, so it goes before the context and the bitmap it joins.
  const Selection selected(memory.Get(), bitmap.Get());
  win32::Require(selected.Succeeded(), "Selecting the gradient's bitmap");
  ::BitBlt(context, area.left, area.top, width, height, memory.Get(), 0, 0, SRCCOPY);
}

}  // namespace framework::backend::win32
