#pragma once

#include <cstdint>
#include <vector>

namespace framework::backend {

// Bilinear enlargement to any size, as a smooth stretch draws it: pixel centres aligned, edges
// clamped, each channel rounded once, to the nearest (halves up). Exact where the sample
// positions along each axis fall on 2048ths of a pixel or coarser, as for the viewer's block at
// the display scales in steps of 25 % up to 500 % (and at 110 %); elsewhere, as at some custom
// scales, the weights are rounded to 2048ths, within one step of exact. Integer arithmetic,
// single-threaded: a general smooth scaler costs several times more for the viewer's
// 200 × 50 → 800 × 200, twenty times a second, which has a vector path of its own.
class SmoothEnlarger {
 public:
  // Which vector instructions the four-times case may use: the best this processor has, or
  // only those every x86-64 processor has (the tests compare the two).
  enum class Instructions { Best, Baseline };
  explicit SmoothEnlarger(Instructions instructions = Instructions::Best) : instructions_(instructions) {}

  // Whether enlarging width × height to targetWidth × targetHeight is the four-times case, which
  // has a vector path of its own; every other size takes the general one.
  static constexpr bool TakesFourTimesPath(int width, int height, int targetWidth, int targetHeight) {
    return targetWidth == 4 * width && targetHeight == 4 * height;
  }

  // `source` holds width × height and `target` targetWidth × targetHeight 0xAARRGGBB pixels,
  // rows top first; all four sizes at least 1. Target pixel (x, y) samples the source at
  // ((x + ½) × width / targetWidth − ½, (y + ½) × height / targetHeight − ½), clamped to the
  // source's pixel centres. The result is opaque.
  void Enlarge(const std::uint32_t* source, int width, int height, std::uint32_t* target, int targetWidth,
               int targetHeight);

 private:
  // Where one target column (or row) samples the source: between pixels `first` and
  // `first + 1` (the same pixel at an edge), weighted `(denominator - weight, weight)`.
  struct Sample {
    int first;
    int next;
    std::uint32_t weight;
  };
  // The samples along one axis, all weights in units of 1 / denominator.
  struct Axis {
    std::vector<Sample> samples;
    std::uint32_t denominator = 1;
  };
  static void Measure(int length, int targetLength, Axis& axis);
  void EnlargeAnySize(const std::uint32_t* source, int width, int height, std::uint32_t* target,
                      int targetWidth, int targetHeight);

  Instructions instructions_;
  Axis columns_, rows_;
  // The horizontal pass, unnormalised: one 32-bit value a channel, each channel a plane.
  std::vector<std::uint32_t> red_, green_, blue_;
  // The vertical pass of the four-times case: one row of 16-bit channels.
  std::vector<std::uint16_t> mixedRow_;
};

}  // namespace framework::backend
