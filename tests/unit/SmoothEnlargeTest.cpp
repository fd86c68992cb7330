#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "backend/Backend.h"

namespace {

using framework::backend::SmoothEnlarger;

// Bilinear in floating point, pixel centres aligned and edges clamped: what the enlarger must
// match to within rounding.
std::vector<std::uint32_t> Reference(const std::vector<std::uint32_t>& source, int width, int height,
                                     int targetWidth, int targetHeight) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(targetWidth) * targetHeight);
  for (int y = 0; y < targetHeight; ++y) {
    for (int x = 0; x < targetWidth; ++x) {
      const double u = std::clamp((x + 0.5) * width / targetWidth - 0.5, 0.0, width - 1.0);
      const double v = std::clamp((y + 0.5) * height / targetHeight - 0.5, 0.0, height - 1.0);
      const int x0 = static_cast<int>(u), y0 = static_cast<int>(v);
      const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
      const double fx = u - x0, fy = v - y0;
      std::uint32_t pixel = 0xFF000000u;
      for (int shift : {0, 8, 16}) {
        auto at = [&](int px, int py) {
          return (source[static_cast<std::size_t>(py) * width + px] >> shift) & 0xFF;
        };
        const double value = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                             (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
        pixel |= static_cast<std::uint32_t>(std::lround(value)) << shift;
      }
      out[static_cast<std::size_t>(y) * targetWidth + x] = pixel;
    }
  }
  return out;
}

int LargestChannelDifference(std::uint32_t a, std::uint32_t b) {
  int largest = 0;
  for (int shift : {0, 8, 16, 24})
    largest = std::max(
        largest, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return largest;
}

struct Enlargement {
  int width, height, targetWidth, targetHeight;
};

std::vector<std::uint32_t> Enlarged(SmoothEnlarger& enlarger, const std::vector<std::uint32_t>& source,
                                    const Enlargement& e) {
  std::vector<std::uint32_t> target(static_cast<std::size_t>(e.targetWidth) * e.targetHeight);
  enlarger.Enlarge(source.data(), e.width, e.height, target.data(), e.targetWidth, e.targetHeight);
  return target;
}

// Four times has vector paths that take several pixels a step: widths that leave every possible
// remainder, a single pixel, and the viewer's block. The other sizes are those the display
// scales give the viewer's block (4 × 2.0, 2.25, 2.5, 3.0, 5.0; 4 × 1.1 = 4.4), other whole and
// non-whole factors, different factors across and down, and sizes whose exact weights need
// finer units than the enlarger keeps (rounded to them).
TEST(SmoothEnlarger, MatchesBilinearWithinRounding) {
  using Instructions = SmoothEnlarger::Instructions;
  std::mt19937 random(7);
  for (const Enlargement& e : std::initializer_list<Enlargement>{
           {200, 50, 800, 200},  {1, 1, 4, 4},      {2, 3, 8, 12},      {3, 2, 12, 8},      {5, 4, 20, 16},
           {7, 1, 28, 4},        {7, 5, 21, 15},    {9, 4, 18, 8},      {6, 3, 42, 21},     {5, 5, 5, 5},
           {200, 50, 1600, 400}, {40, 10, 360, 90}, {40, 10, 400, 100}, {30, 10, 360, 120}, {20, 5, 400, 100},
           {200, 50, 880, 220},  {7, 5, 39, 28},    {13, 6, 17, 8},     {9, 9, 100, 11},    {1, 3, 7, 10},
           {3, 2, 2501, 7},      {6, 5, 7, 2999}}) {
    std::vector<std::uint32_t> source(static_cast<std::size_t>(e.width) * e.height);
    for (auto& pixel : source) pixel = random();  // any alpha: the result is opaque all the same
    const auto expected = Reference(source, e.width, e.height, e.targetWidth, e.targetHeight);
    const std::string what = std::to_string(e.width) + " x " + std::to_string(e.height) + " to " +
                             std::to_string(e.targetWidth) + " x " + std::to_string(e.targetHeight);
    std::vector<std::uint32_t> byBaseline;
    for (const Instructions instructions : {Instructions::Baseline, Instructions::Best}) {
      SmoothEnlarger enlarger(instructions);
      const auto enlarged = Enlarged(enlarger, source, e);
      int worst = 0;
      for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, LargestChannelDifference(enlarged[i], expected[i]));
      EXPECT_LE(worst, 1) << what;
      // The processor's best instructions give the very same pixels, also into memory aligned
      // for writes that bypass the cache.
      if (instructions == Instructions::Baseline) {
        byBaseline = enlarged;
        continue;
      }
      EXPECT_EQ(enlarged, byBaseline) << what;
      const std::size_t bytes = (enlarged.size() * sizeof(std::uint32_t) + 63) / 64 * 64;
      const std::unique_ptr<std::uint32_t, decltype(&std::free)> aligned(
          static_cast<std::uint32_t*>(std::aligned_alloc(64, bytes)), &std::free);
      ASSERT_TRUE(aligned);
      enlarger.Enlarge(source.data(), e.width, e.height, aligned.get(), e.targetWidth, e.targetHeight);
      EXPECT_TRUE(std::equal(byBaseline.begin(), byBaseline.end(), aligned.get())) << what << ", aligned";
    }
  }
}

// One enlarger used for one size after another, as the viewer does when the display scale
// changes, gives each size as a fresh one does.
TEST(SmoothEnlarger, ForgetsThePreviousSize) {
  std::mt19937 random(3);
  std::vector<std::uint32_t> source(40 * 10);
  for (auto& pixel : source) pixel = random();
  SmoothEnlarger reused;
  for (const Enlargement& e : {Enlargement{40, 10, 360, 90},
                               {40, 10, 160, 40},
                               {40, 10, 176, 44},
                               {20, 20, 100, 100},
                               {40, 10, 360, 90}}) {
    SmoothEnlarger fresh;
    EXPECT_EQ(Enlarged(reused, source, e), Enlarged(fresh, source, e))
        << e.targetWidth << " x " << e.targetHeight;
  }
}

// A flat area stays exactly its colour at every size; white shows that no channel's sum spills
// into its neighbour at the largest factors.
TEST(SmoothEnlarger, KeepsFlatAreasExact) {
  for (const std::uint32_t colour : {0xFF123456u, 0xFFFFFFFFu, 0xFF000000u}) {
    for (const Enlargement& e :
         {Enlargement{4, 3, 16, 12}, {4, 3, 80, 60}, {4, 3, 36, 27}, {4, 3, 18, 13}, {4, 3, 4001, 7}}) {
      std::vector<std::uint32_t> source(static_cast<std::size_t>(e.width) * e.height, colour);
      SmoothEnlarger enlarger;
      for (std::uint32_t pixel : Enlarged(enlarger, source, e))
        ASSERT_EQ(pixel, colour) << std::hex << colour << std::dec << " to " << e.targetWidth << " x "
                                 << e.targetHeight;
    }
  }
}

// Black beside white: the target pixels whose centres lie outside the source's outer pixel
// centres repeat the edge pixel exactly; those between the two centres rise from black to
// white, never back; the middle of a symmetric enlargement is mid-grey.
TEST(SmoothEnlarger, ClampsAtTheEdgesAndRisesBetween) {
  struct Case {
    int targetWidth;
    int edgeColumns;  // how many columns at each side lie beyond the outer centres
  };
  // Factor f: column x's centre lies beyond pixel 0's where (x + ½) / f ≤ ½.
  for (const Case& c : {Case{8, 2}, {16, 4}, {18, 5}, {40, 10}, {11, 3}, {9, 2}}) {
    const std::vector<std::uint32_t> source{0xFF000000u, 0xFFFFFFFFu};
    SmoothEnlarger enlarger;
    const auto row = Enlarged(enlarger, source, {2, 1, c.targetWidth, 3});
    for (int x = 0; x < c.edgeColumns; ++x) {
      EXPECT_EQ(row[static_cast<std::size_t>(x)], 0xFF000000u) << c.targetWidth << ", column " << x;
      EXPECT_EQ(row[static_cast<std::size_t>(c.targetWidth - 1 - x)], 0xFFFFFFFFu)
          << c.targetWidth << ", column " << x;
    }
    for (int x = 1; x < c.targetWidth; ++x)
      EXPECT_GE(row[static_cast<std::size_t>(x)] & 0xFF, row[static_cast<std::size_t>(x - 1)] & 0xFF);
    if (c.targetWidth % 2 == 1) {
      EXPECT_EQ(row[static_cast<std::size_t>(c.targetWidth / 2)], 0xFF808080u) << c.targetWidth;
    }
    // Every row of a one-row source is the same.
    EXPECT_TRUE(std::equal(row.begin(), row.begin() + c.targetWidth, row.begin() + 2 * c.targetWidth));
  }
}

}  // namespace
