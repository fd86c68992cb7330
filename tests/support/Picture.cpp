/*
 * Computes the colour the test desktop has at a given place and judges pixels read back from the
 * screen against it. CheckPicture derives what each magnified cell should show from Pattern and
 * tallies the differences in a ViewCheck. SweepCheck applies a check supplied by its caller to the
 * places the pointer has been. Results are counts and text, so that a test can put them into its
 * own failure message.
 */
#include "Picture.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace blackbox {

std::string ToString(Point point) {
  return "(" + std::to_string(point.x) + ", " + std::to_string(point.y) + ")";
}

std::string ToString(Rgb colour) {
  return "rgb(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
         std::to_string(colour.blue) + ")";
}

// At (400, 300) the column is 50 and the row 37, which gives rgb(107,106,63). Coordinates must not
// be negative: the division rounds towards zero, so -1 would land in block 0.
Rgb Pattern(int x, int y) {
  const int column = x / kPatternBlock;
  const int row = y / kPatternBlock;
  // 53 and 97 are odd, so red and green are one-to-one for the first 256 columns and rows; blue
  // stays below 128, so no block is near the white that the magnifier shows off the screen.
  return {(column * 53 + 17) & 0xff, (row * 97 + 101) & 0xff, ((column + row) * 71 + 30) & 0x7f};
}

std::string DialogCovered(const Pixels& seen) {
  const auto light = std::count_if(seen.rgb.begin(), seen.rgb.end(), [](Rgb c) { return c.blue >= 128; });
  // Exactly half light still counts as covered, and so does an empty reading, reported as 0 of 0.
  if (!seen.rgb.empty() && light * 2 > static_cast<long>(seen.rgb.size())) return {};
  return "the dialog's OK button is covered: " + std::to_string(light) + " of " +
         std::to_string(seen.rgb.size()) + " pixels light";
}

std::string ViewCheck::Describe() const {
  std::ostringstream text;
  text << "compared " << compared << " cells (" << comparedWhite << " of them off the screen), " << wrong
       << " wrong";
  if (wrong) text << "; first: " << firstWrong;
  return text.str();
}

ViewCheck CheckPicture(int screenWidth, int screenHeight, const Pixels& pixels, Point pictureAt,
                       Point blockAt, int zoom) {
  constexpr int kTolerance = 6;  // rounding in the smoothing; neighbouring blocks are > 50 apart
  const auto onScreen = [&](Point p) {
    return p.x >= 0 && p.y >= 0 && p.x < screenWidth && p.y < screenHeight;
  };
  const auto desktopAt = [&](Point p) { return onScreen(p) ? Pattern(p.x, p.y) : kWhite; };
  // The colour of a source pixel whose neighbours all share it.
  const auto uniform = [&](Point p) -> std::optional<Rgb> {
    const Rgb colour = desktopAt(p);
    // Of a whole 8 x 8 block the inner 6 x 6 pixels pass; its outer ring touches another colour.
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (desktopAt({p.x + dx, p.y + dy}) != colour) return std::nullopt;
    return colour;
  };

  ViewCheck check;
  for (int j = 0; j < kBlockHeight; ++j)
    for (int i = 0; i < kBlockWidth; ++i) {
      // The centre of the cell: with a zoom of 4, cell (3, 2) is read 14 pixels right of pictureAt
      // and 10 below it.
      const Point shownAt{pictureAt.x + i * zoom + zoom / 2, pictureAt.y + j * zoom + zoom / 2};
      const Point source{blockAt.x + i, blockAt.y + j};
      // At() does not check its range, so this test must come before the read.
      if (!pixels.Contains(shownAt)) continue;
      const std::optional<Rgb> want = uniform(source);
      if (!want) continue;
      ++check.compared;
      if (!onScreen(source)) ++check.comparedWhite;
      const Rgb got = pixels.At(shownAt);
      if (std::abs(got.red - want->red) > kTolerance || std::abs(got.green - want->green) > kTolerance ||
          std::abs(got.blue - want->blue) > kTolerance) {
        if (check.wrong++ == 0)
          check.firstWrong = "cell " + ToString(Point{i, j}) + " at " + ToString(shownAt) + " shows " +
                             ToString(got) + ", want " + ToString(*want) + " of desktop pixel " +
                             ToString(source);
      }
    }
  return check;
}

void SweepCheck::PointerAt(Point pointer) {
  pointer_ = pointer;
  // A place visited twice is kept once, because Picture() may run a whole comparison for each
  // entry.
  if (std::find(visited_.begin(), visited_.end(), pointer) == visited_.end()) visited_.push_back(pointer);
}

void SweepCheck::Picture(const Against& against) {
  ++pictures_;
  if (std::any_of(visited_.begin(), visited_.end(), [&](Point at) { return against(at).Matches(); })) return;
  // Only the first mismatch is described, which costs one more comparison, against the current
  // place.
  if (wrong_++ == 0)
    firstWrong_ =
        "with the pointer at " + ToString(pointer_) + ", against its block: " + against(pointer_).Describe();
}

}  // namespace blackbox
