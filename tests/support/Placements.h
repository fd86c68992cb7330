// The pointer's places at which the black-box tests of every desktop check the magnifier's window
// and its picture: the middle, and near each edge and corner.
#pragma once

#include <ostream>

namespace blackbox {

struct PlacementCase {
  const char* name;
  // A negative coordinate counts from the right or bottom edge of the screen.
  int x, y;
  // Whether part of the block lies off the screen inside the visible part of the window, where
  // the picture is white.
  bool offScreenCells;
};

inline void PrintTo(const PlacementCase& c, std::ostream* out) { *out << c.name; }

inline constexpr PlacementCase kPlacements[] = {
    {"Middle", 600, 400, false},
    {"NearTopLeftCorner", 5, 3, true},
    {"NearLeftEdge", 20, 400, true},
    // The window leaves the screen on the right or at the bottom: only its visible part counts,
    // which near the corner still holds part of a picture centred in the viewer.
    {"NearRightEdge", -280, 300, false},
    {"NearBottomEdge", 500, -80, false},
    {"NearBottomRightCorner", -220, -120, false},
};

}  // namespace blackbox
