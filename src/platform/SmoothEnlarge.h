#pragma once

#include <cstdint>
#include <vector>

namespace framework {

// Bilinear enlargement by a whole factor, as a smooth stretch draws it: pixel centres aligned,
// edges clamped. Integer arithmetic on two colour channels at once, single-threaded: a general
// smooth scaler costs several times more for the viewer's 200 × 50 → 800 × 200, twenty times a
// second.
class SmoothEnlarger {
 public:
  // Which vector instructions the four-times case may use: the best this processor has, or
  // only those every x86-64 processor has (the tests compare the two).
  enum class Instructions { Best, Baseline };
  explicit SmoothEnlarger(Instructions instructions = Instructions::Best) : instructions_(instructions) {}

  static constexpr int kMaxFactor = 7;  // keeps (2 × factor)² × 255 within 16-bit lanes
  static bool Supports(double scale) {
    return scale >= 1 && scale <= kMaxFactor && scale == static_cast<int>(scale);
  }

  // `source` and `target` hold 0xAARRGGBB pixels, rows top first; `target` has
  // (width × factor) × (height × factor) pixels. The result is opaque.
  void Enlarge(const std::uint32_t* source, int width, int height, int factor, std::uint32_t* target);

 private:
  Instructions instructions_;
  // The horizontal pass, unnormalised: red and blue in two 16-bit lanes, green alone.
  std::vector<std::uint32_t> redBlue_, green_;
  // The vertical pass of the four-times case: one row of 16-bit channels.
  std::vector<std::uint16_t> rows_;
};

}  // namespace framework
