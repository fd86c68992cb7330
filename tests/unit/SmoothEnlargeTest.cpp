#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "platform/SmoothEnlarge.h"

namespace {

// Bilinear in floating point, pixel centres aligned and edges clamped: what the enlarger must
// match to within rounding.
std::vector<std::uint32_t> Reference(const std::vector<std::uint32_t>& source, int width, int height, int factor) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * factor * height * factor);
  for (int y = 0; y < height * factor; ++y) {
    for (int x = 0; x < width * factor; ++x) {
      const double u = std::clamp((x + 0.5) / factor - 0.5, 0.0, width - 1.0);
      const double v = std::clamp((y + 0.5) / factor - 0.5, 0.0, height - 1.0);
      const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
      const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
      const double fx = u - x0, fy = v - y0;
      std::uint32_t pixel = 0xFF000000u;
      for (int shift : {0, 8, 16}) {
        auto at = [&](int px, int py) { return (source[static_cast<std::size_t>(py) * width + px] >> shift) & 0xFF; };
        const double value = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        pixel |= static_cast<std::uint32_t>(std::lround(value)) << shift;
      }
      out[static_cast<std::size_t>(y) * width * factor + x] = pixel;
    }
  }
  return out;
}

int LargestChannelDifference(std::uint32_t a, std::uint32_t b) {
  int largest = 0;
  for (int shift : {0, 8, 16, 24})
    largest = std::max(largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return largest;
}

// Four times has vector paths that take several pixels a step: widths that leave every possible
// remainder, a single pixel, and the viewer's block.
TEST(SmoothEnlarger, MatchesBilinearWithinRounding) {
  using Instructions = framework::SmoothEnlarger::Instructions;
  std::mt19937 random(7);
  for (const auto& [width, height, factor] :
       {std::tuple{200, 50, 4}, {1, 1, 4}, {2, 3, 4}, {3, 2, 4}, {5, 4, 4}, {7, 1, 4}, {7, 5, 3}, {9, 4, 2}, {6, 3, 7}, {5, 5, 1}}) {
    std::vector<std::uint32_t> source(static_cast<std::size_t>(width) * height);
    for (auto& pixel : source) pixel = 0xFF000000u | (random() & 0xFFFFFFu);
    const auto expected = Reference(source, width, height, factor);
    std::vector<std::uint32_t> byBaseline;
    for (const Instructions instructions : {Instructions::Baseline, Instructions::Best}) {
      std::vector<std::uint32_t> enlarged(source.size() * factor * factor);
      framework::SmoothEnlarger enlarger(instructions);
      enlarger.Enlarge(source.data(), width, height, factor, enlarged.data());
      int worst = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, LargestChannelDifference(enlarged[i], expected[i]));
      EXPECT_LE(worst, 1) << width << " x " << height << " by " << factor;
      // The processor's best instructions give the very same pixels, also into memory aligned
      // for writes that bypass the cache.
      if (instructions == Instructions::Baseline) {
        byBaseline = enlarged;
        continue;
      }
      EXPECT_EQ(enlarged, byBaseline) << width << " x " << height << " by " << factor;
      const std::size_t bytes = (enlarged.size() * sizeof(std::uint32_t) + 63) / 64 * 64;
      const std::unique_ptr<std::uint32_t, decltype(&std::free)> aligned(
          static_cast<std::uint32_t*>(std::aligned_alloc(64, bytes)), &std::free);
      ASSERT_TRUE(aligned);
      enlarger.Enlarge(source.data(), width, height, factor, aligned.get());
      EXPECT_TRUE(std::equal(byBaseline.begin(), byBaseline.end(), aligned.get()))
          << width << " x " << height << " by " << factor << ", aligned";
    }
  }
}

TEST(SmoothEnlarger, KeepsFlatAreasExact) {
  // Cells of 4 × 4 around a pixel whose neighbours share its colour show that colour exactly.
  std::vector<std::uint32_t> source(4 * 3, 0xFF123456u);
  std::vector<std::uint32_t> enlarged(source.size() * 16);
  framework::SmoothEnlarger enlarger;
  enlarger.Enlarge(source.data(), 4, 3, 4, enlarged.data());
  for (std::uint32_t pixel : enlarged) ASSERT_EQ(pixel, 0xFF123456u);
}

TEST(SmoothEnlarger, SupportsWholeFactorsOnly) {
  EXPECT_TRUE(framework::SmoothEnlarger::Supports(4));
  EXPECT_TRUE(framework::SmoothEnlarger::Supports(1));
  EXPECT_FALSE(framework::SmoothEnlarger::Supports(2.5));
  EXPECT_FALSE(framework::SmoothEnlarger::Supports(8));
  EXPECT_FALSE(framework::SmoothEnlarger::Supports(0));
}

}  // namespace
