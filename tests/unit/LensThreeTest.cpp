// The window unit with its lens at three times: its own description with only the viewer's
// BitmapScale changed (see CMakeLists.txt). The block is the same; the viewer shows it smoothed
// three times, centred in the view, on the general paths.
#include <QApplication>
#include <QImage>
#include <QWidget>

#include <algorithm>

#include "MagnifierFixture.h"

namespace {

using LensThree = MagnifierFixture;

constexpr int kFactor = 3;
constexpr int kBlockWidth = 200, kBlockHeight = 50;

// 0xRRGGBB of target pixel (x, y) of `source` enlarged `factor` times: bilinear, pixel centres
// aligned, edges clamped, each channel rounded once to the nearest, halves up; exact, in units of
// 1 / (2 × factor) along each axis.
std::uint32_t Enlarged(const std::vector<std::uint32_t>& source, int width, int height, int factor, int x,
                       int y) {
  const int span = 2 * factor;
  struct Tap {
    int first, next, weight;  // weight of `next`, in units of 1 / span
  };
  const auto tap = [span, factor](int at, int length) {
    const int position = std::clamp(2 * at + 1 - factor, 0, (length - 1) * span);
    const int first = position / span;
    return Tap{first, std::min(first + 1, length - 1), position - first * span};
  };
  const Tap across = tap(x, width), down = tap(y, height);
  std::uint32_t rgb = 0;
  for (const int shift : {0, 8, 16}) {
    const auto channel = [&](int px, int py) {
      return static_cast<int>(source[static_cast<std::size_t>(py) * width + px] >> shift & 0xFF);
    };
    const int top = channel(across.first, down.first) * (span - across.weight) +
                    channel(across.next, down.first) * across.weight;
    const int bottom = channel(across.first, down.next) * (span - across.weight) +
                       channel(across.next, down.next) * across.weight;
    const int sum = top * (span - down.weight) + bottom * down.weight;
    rgb |= static_cast<std::uint32_t>((sum + span * span / 2) / (span * span)) << shift;
  }
  return rgb;
}

QWidget* FindViewer() {
  for (QWidget* widget : QApplication::allWidgets())
    if (!widget->isWindow() && widget->width() == 800 && widget->height() == 200) return widget;
  return nullptr;
}

TEST_F(LensThree, TheBlockTakenIsTheSame) {
  ASSERT_EQ(Form1->ImageViewer1->BitmapScale, kFactor);
  screen->cursor = {500, 400};
  Tick();
  ASSERT_TRUE(Errors().empty()) << Errors().front();
  for (const auto& [x, y] : {std::pair{0, 0}, {40, 20}, {199, 49}})
    EXPECT_EQ(Shown(x, y), MemoryDesktop::Pattern(460 + x, 380 + y)) << x << ", " << y;
}

// The picture is 600 x 150 in the 800 x 200 view: the view's own background shows around it.
TEST_F(LensThree, TheViewerShowsTheBlockSmoothedThreeTimesInTheMiddle) {
  Form1->Show();
  QWidget* viewer = FindViewer();
  ASSERT_NE(viewer, nullptr);
  QApplication::processEvents();
  const QImage empty = viewer->grab().toImage();

  screen->cursor = {500, 400};
  Tick();
  ASSERT_TRUE(Errors().empty()) << Errors().front();
  QApplication::processEvents();
  const QImage shown = viewer->grab().toImage();
  ASSERT_EQ(shown.size(), QSize(800, 200));

  std::vector<std::uint32_t> block(static_cast<std::size_t>(kBlockWidth) * kBlockHeight);
  for (int y = 0; y < kBlockHeight; ++y)
    for (int x = 0; x < kBlockWidth; ++x)
      block[static_cast<std::size_t>(y) * kBlockWidth + x] = MemoryDesktop::Pattern(460 + x, 380 + y);
  const QRect picture(100, 25, kBlockWidth * kFactor, kBlockHeight * kFactor);
  int wrongInside = 0, wrongAround = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const std::uint32_t actual = shown.pixel(x, y) & 0xFFFFFFu;
      if (picture.contains(x, y)) {
        const std::uint32_t expected =
            Enlarged(block, kBlockWidth, kBlockHeight, kFactor, x - picture.left(), y - picture.top());
        if (actual != expected && wrongInside++ == 0)
          ADD_FAILURE() << "first wrong picture pixel (" << x << ", " << y << "): " << std::hex << actual
                        << ", expected " << expected;
      } else if (actual != (empty.pixel(x, y) & 0xFFFFFFu) && wrongAround++ == 0) {
        ADD_FAILURE() << "first covered pixel around the picture: (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_EQ(wrongInside, 0);
  EXPECT_EQ(wrongAround, 0);
}

}  // namespace
