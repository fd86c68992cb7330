// What the black-box tests compare on every desktop: the test pattern that covers the screen,
// pictures read back from the screen, and the check that a picture shows a block of the pattern
// magnified (ViewCheck).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace blackbox {

struct Point {
  int x = 0, y = 0;
  friend bool operator==(Point, Point) = default;
};

struct Rgb {
  int red = 0, green = 0, blue = 0;
  friend bool operator==(Rgb, Rgb) = default;
};

constexpr Rgb kWhite{255, 255, 255};

std::string ToString(Point point);
std::string ToString(Rgb colour);

// The desktop pattern: solid 8 x 8 blocks, each colour unique on the screen (red names the block's
// column, green its row), and neighbouring blocks far apart in every case. Inside a block the
// magnifier's smoothing mixes only equal colours, so a magnified pixel there is exact.
constexpr int kPatternBlock = 8;
Rgb Pattern(int x, int y);

// The block of the desktop that the lens magnifies, in device pixels.
constexpr int kBlockWidth = 200, kBlockHeight = 50;

// Pixels read from the screen: a rectangle at `origin` in screen coordinates (or in a window's).
struct Pixels {
  Point origin;
  int width = 0, height = 0;
  std::vector<Rgb> rgb;
  bool Contains(Point p) const {
    return p.x >= origin.x && p.y >= origin.y && p.x < origin.x + width && p.y < origin.y + height;
  }
  Rgb At(Point p) const { return rgb[std::size_t(p.y - origin.y) * width + (p.x - origin.x)]; }
};

// Where a dialog is expected over its lower right quarter, around its OK button: nothing when
// more than half of `seen` is light (a blue of 128 or more, which no colour of the pattern has,
// so not the magnifier's picture of it), else what covers it.
std::string DialogCovered(const Pixels& seen);

// Compares the magnifier's picture with the block of the desktop it should show: cell (i, j) of
// the picture, `zoom` x `zoom` pixels at pictureAt + zoom * (i, j), shows desktop pixel
// blockAt + (i, j). Only cells whose centre is among the pixels, and whose source pixel has eight
// neighbours of its own colour (Pattern() on the screen, white off it) are compared; elsewhere the
// smoothing legitimately mixes colours.
struct ViewCheck {
  int compared = 0;
  int comparedWhite = 0;  // of them, cells whose source lies off the screen
  int wrong = 0;
  std::string firstWrong;
  bool Matches() const { return compared > 0 && wrong == 0; }
  std::string Describe() const;
};
// `pixels` were read from a screen of `screenWidth` x `screenHeight` covered by the pattern; the
// picture's top-left is at `pictureAt` in the pixels' coordinates.
ViewCheck CheckPicture(int screenWidth, int screenHeight, const Pixels& pixels, Point pictureAt,
                       Point blockAt, int zoom);

// The pictures taken while the pointer moves: each must be of the block at one of the pointer's
// places so far (a tick late is fine; the window itself, or anything else, is not).
class SweepCheck {
 public:
  // The picture's check against the block at a pointer's place.
  using Against = std::function<ViewCheck(Point pointer)>;

  explicit SweepCheck(Point start) : visited_{start}, pointer_(start) {}
  void PointerAt(Point pointer);
  void Picture(const Against& against);
  int pictures() const { return pictures_; }
  int wrong() const { return wrong_; }
  // The first wrong picture, against the block at the pointer's place then.
  const std::string& firstWrong() const { return firstWrong_; }

 private:
  std::vector<Point> visited_;
  Point pointer_;
  int pictures_ = 0, wrong_ = 0;
  std::string firstWrong_;
};

}  // namespace blackbox
