// The real magnifier in a KWin session: where KWin puts its lens, what the lens shows, that it
// never shows itself, and that it stays above other windows.
#include <algorithm>
#include <thread>
#include <vector>

#include "Placements.h"
#include "PlasmaFixture.h"

namespace plasma_test {
namespace {

using namespace blackbox;

// --- Placement and picture ----------------------------------------------------------------------

class Placement : public PlasmaTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, LensBesideThePointerShowsTheBlockUnderIt) {
  const PlacementCase& c = GetParam();
  Start({screen().width() / 2, screen().height() / 3});
  ASSERT_TRUE(WaitForLensAt({screen().width() / 2, screen().height() / 3}));
  const Point pointer{c.x < 0 ? screen().width() + c.x : c.x, c.y < 0 ? screen().height() + c.y : c.y};
  input().MovePointer(pointer.x, pointer.y);
  EXPECT_TRUE(WaitForMagnifierAt(pointer, c.offScreenCells)) << "pointer at " << ToString(pointer);
}

INSTANTIATE_TEST_SUITE_P(, Placement, testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A fast pointer -----------------------------------------------------------------------------

// Moved down by more than 15 pixels in one tick, the block reaches where the lens stood a tick
// before: KWin has to move the lens before the program copies the block. Every picture of the
// lens taken while the pointer sweeps down must show the pattern of the block at one of the
// pointer's places.
class FastPointer : public PlasmaTest, public testing::WithParamInterface<int> {};

TEST_P(FastPointer, TheLensShowsOnlyTheDesktopWhileThePointerMovesDown) {
  const int step = GetParam();
  const Point start{300, 40};
  Start(start);
  ASSERT_TRUE(WaitForMagnifierAt(start));
  const std::optional<WindowInfo> lens = FindWindow();
  ASSERT_TRUE(lens);

  SweepCheck sweeps(start);
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (Point pointer = start; pointer.y + kWindowOffset.y + kClientHeight <= screen().height();
         pointer.y += step) {
      input().MovePointer(pointer.x, pointer.y);
      sweeps.PointerAt(pointer);
      // Two pictures a tick, whichever ticks they land in.
      for (int k = 0; k < 2; ++k) {
        std::this_thread::sleep_for(25ms);
        const Pixels picture = ToPixels(kwin().CaptureWindow(lens->internalId), {0, 0});
        sweeps.Picture([&](Point at) { return CheckLensPicture(picture, at - kBlockOffset); });
      }
    }
  }
  EXPECT_EQ(sweeps.wrong(), 0) << sweeps.wrong() << " of " << sweeps.pictures()
                               << " pictures show something other than the desktop; the first "
                               << sweeps.firstWrong();
  EXPECT_TRUE(magnifier().Running()) << Describe();
}

INSTANTIATE_TEST_SUITE_P(, FastPointer, testing::Values(25, 40),
                         [](const auto& info) { return "By" + std::to_string(info.param) + "PixelsATick"; });

// --- Stacking -----------------------------------------------------------------------------------

using Stacking = PlasmaTest;

// Another program's window, clicked after the magnifier started, becomes the active window and
// is raised; the lens stays above it.
TEST_F(Stacking, LensStaysAboveAWindowClickedLater) {
  const Point pointer{300, 200};
  Start(pointer);
  ASSERT_TRUE(WaitForMagnifierAt(pointer));
  OtherWindow other(kwin(), QStringLiteral("other program"), Rgb{255, 0, 255}, QRect(500, 300, 400, 300),
                    false);
  // The click moves the pointer, and the lens with it, onto the other window; back at `pointer`
  // the lens covers the other window's upper left part, and the block stays clear of it.
  input().Click(700, 500);
  ASSERT_TRUE(WaitUntil([&] {
    const auto info = other.Info();
    return info && info->active;
  })) << "the click did not activate the other window\n"
      << Describe();
  input().MovePointer(pointer.x, pointer.y);
  ASSERT_TRUE(WaitForLensAt(pointer));

  const auto lensAbove = [&] {
    const std::optional<WindowInfo> lens = FindWindow(), theirs = other.Info();
    return lens && theirs && lens->stackIndex > theirs->stackIndex && lens->frame.intersects(theirs->frame);
  };
  ASSERT_TRUE(WaitUntil(lensAbove)) << "the lens is below the other window\n" << Describe();
  for (int sample = 0; sample < 10; ++sample) {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(lensAbove()) << "fell below the other window at sample " << sample << "\n" << Describe();
  }
  // What is seen where the two overlap is the lens's picture.
  const std::optional<WindowInfo> lens = FindWindow();
  ASSERT_TRUE(lens);
  EXPECT_TRUE(WaitUntil([&] {
    const Pixels seen = ToPixels(kwin().CaptureArea(lens->frame), ToPoint(lens->frame.topLeft()));
    const Pixels inWindow{{0, 0}, seen.width, seen.height, seen.rgb};
    return CheckLensPicture(inWindow, pointer - kBlockOffset).Matches();
  })) << "the screen does not show the lens's picture over the other window\n"
      << Describe();
}

}  // namespace
}  // namespace plasma_test
