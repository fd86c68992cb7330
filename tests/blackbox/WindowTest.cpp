// The real magnifier on an X display under openbox: where its window goes, what it shows, that it
// stays above other windows, and that it keeps going wherever the pointer is.
#include "Fixture.h"
#include "Placements.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace blackbox {
namespace {

// --- Placement and picture ----------------------------------------------------------------------

class Placement : public MagnifierTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, WindowBesideThePointerShowsTheBlockUnderItThroughTheLens) {
  const PlacementCase& c = GetParam();
  Start({screen().width() / 2, screen().height() / 3});
  const Point pointer{c.x < 0 ? screen().width() + c.x : c.x, c.y < 0 ? screen().height() + c.y : c.y};
  screen().MovePointer(pointer);
  EXPECT_TRUE(WaitForMagnifierAt(pointer, c.offScreenCells)) << "pointer at " << ToString(pointer);
}

INSTANTIATE_TEST_SUITE_P(, Placement, testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Display scale ------------------------------------------------------------------------------

struct ScaleCase {
  const char* name;
  Point pointer;  // device pixels
  bool offScreenCells;
};

void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }

const ScaleCase kScaleCases[] = {
    {"Middle", {400, 300}, false},
    // Between two units: the window goes to the nearest unit, the block stays at the pixel.
    {"OddPixel", {401, 301}, false},
    {"NearTopLeftCorner", {6, 4}, true},
};

class DisplayScale : public MagnifierTest, public testing::WithParamInterface<ScaleCase> {};

// At scale 2 the window's place and size are twice the numbers in units, while the block is taken
// at the pointer's device pixels and shown at twice the lens factor in device pixels a pixel.
TEST_P(DisplayScale, TwoShowsTheBlockUnderThePointerAtTwiceTheLens) {
  const ScaleCase& c = GetParam();
  Start({screen().width() / 2, screen().height() / 3}, {{"QT_SCALE_FACTOR", "2"}});
  screen().MovePointer(c.pointer);
  const Point units{int(std::lround(c.pointer.x / 2.0)), int(std::lround(c.pointer.y / 2.0))};
  const Point windowAt = 2 * (units + kWindowOffset);
  ASSERT_TRUE(WaitForWindow(windowAt, 2 * kClientWidth, 2 * kClientHeight));
  EXPECT_TRUE(WaitForView(windowAt, 2 * kClientWidth, 2 * kClientHeight, c.pointer - kBlockOffset, 2,
                          c.offScreenCells));
}

INSTANTIATE_TEST_SUITE_P(, DisplayScale, testing::ValuesIn(kScaleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Stacking -----------------------------------------------------------------------------------

struct StackingCase {
  const char* name;
  OtherWindow::Kind kind;
};

void PrintTo(const StackingCase& c, std::ostream* out) { *out << c.name; }

// openbox keeps the frames it manages below windows that bypass it, so the managed case holds
// under openbox by itself; a window that bypasses the manager too and is mapped after the
// magnifier starts above it, and only the magnifier's own raising brings it back on top.
const StackingCase kStackingCases[] = {
    {"ManagedWindowActivatedAfterIt", OtherWindow::Kind::Managed},
    {"OverrideRedirectWindowMappedAfterIt", OtherWindow::Kind::OverrideRedirect},
};

class Stacking : public MagnifierTest, public testing::WithParamInterface<StackingCase> {};

TEST_P(Stacking, MagnifierStaysAbove) {
  const Point pointer{300, 200};
  Start(pointer);
  ASSERT_TRUE(WaitForMagnifierAt(pointer));

  // Over the lower right part of the magnifier's window, clear of the block it magnifies.
  OtherWindow other(screen(), {500, 300}, 400, 300, {255, 0, 255}, GetParam().kind);
  if (GetParam().kind == OtherWindow::Kind::Managed) {
    ASSERT_TRUE(other.Activate()) << "openbox did not activate the other window";
  }
  const Window otherTop = TopLevelOf(screen(), other.window());
  XWindowAttributes frame{};
  ASSERT_TRUE(WaitUntil([&] {
    return XGetWindowAttributes(screen().display(), otherTop, &frame) && frame.map_state == IsViewable;
  }));
  const Point magnifierAt = pointer + kWindowOffset;
  ASSERT_TRUE(frame.x < magnifierAt.x + kClientWidth && frame.x + frame.width > magnifierAt.x &&
              frame.y < magnifierAt.y + kClientHeight && frame.y + frame.height > magnifierAt.y)
      << "the other window does not overlap the magnifier's";

  const auto magnifierAbove = [&] {
    const auto state = magnifier().FindWindow(screen());
    if (!state) return false;
    const std::vector<Window> order = StackingOrder(screen());
    const auto mine = std::find(order.begin(), order.end(), TopLevelOf(screen(), state->window));
    const auto theirs = std::find(order.begin(), order.end(), otherTop);
    return mine != order.end() && theirs != order.end() && mine > theirs;
  };
  ASSERT_TRUE(WaitUntil(magnifierAbove)) << "the magnifier's window is below the other window\n"
                                         << magnifier().Describe();
  // It stays there tick after tick, and what is seen there is its picture.
  for (int sample = 0; sample < 10; ++sample) {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(magnifierAbove()) << "fell below the other window at sample " << sample;
  }
  EXPECT_TRUE(WaitForMagnifierAt(pointer));
}

INSTANTIATE_TEST_SUITE_P(, Stacking, testing::ValuesIn(kStackingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Qt's platform -------------------------------------------------------------------------------

struct PlatformCase {
  const char* name;
  const char* qtPlatform;
};

void PrintTo(const PlatformCase& c, std::ostream* out) { *out << c.name; }

// What a Wayland session (or a user's habit) may leave in the environment. The magnifier reads
// the X display, so its window is an X11 window all the same.
const PlatformCase kPlatformCases[] = {
    {"Wayland", "wayland"},
    {"Offscreen", "offscreen"},
};

class QtPlatformVariable : public MagnifierTest, public testing::WithParamInterface<PlatformCase> {};

TEST_P(QtPlatformVariable, ChangesNothingTheWindowFollowsThePointerOnTheXDisplay) {
  const Point start{screen().width() / 2, screen().height() / 3};
  Start(start, {{"QT_QPA_PLATFORM", GetParam().qtPlatform},
                {"XDG_SESSION_TYPE", "wayland"},
                {"WAYLAND_DISPLAY", "wayland-0"}});
  ASSERT_TRUE(WaitForMagnifierAt(start));
  const Point pointer{start.x - 113, start.y + 71};
  screen().MovePointer(pointer);
  EXPECT_TRUE(WaitForMagnifierAt(pointer));
}

INSTANTIATE_TEST_SUITE_P(, QtPlatformVariable, testing::ValuesIn(kPlatformCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The pointer at the screen's corners --------------------------------------------------------

using Corners = MagnifierTest;

TEST_F(Corners, PointerInEveryCornerKeepsTheMagnifierGoing) {
  const Point middle{screen().width() / 2, screen().height() / 3};
  Start(middle);
  ASSERT_TRUE(WaitForMagnifierAt(middle));
  const int right = screen().width() - 1, bottom = screen().height() - 1;
  for (const Point corner : {Point{0, 0}, Point{right, 0}, Point{right, bottom}, Point{0, bottom}}) {
    SCOPED_TRACE("pointer at " + ToString(corner));
    screen().MovePointer(corner);
    // Also where the window lands wholly off the screen, it goes exactly there.
    ASSERT_TRUE(WaitForWindow(corner + kWindowOffset, kClientWidth, kClientHeight));
    std::this_thread::sleep_for(250ms);  // a few refreshes with the block half off the screen
    ASSERT_TRUE(magnifier().Running()) << magnifier().Describe();
  }
  // Still refreshing afterwards.
  screen().MovePointer(middle + Point{37, 21});
  EXPECT_TRUE(WaitForMagnifierAt(middle + Point{37, 21}));
  EXPECT_TRUE(magnifier().Running());
}

// --- A fast pointer -------------------------------------------------------------------------------

// Moved down by more than 15 pixels in one tick, the block reaches where the window stood a tick
// before: the window has to leave before the block is read. Every picture taken while the pointer
// sweeps down the screen must show the pattern of the block at one of the pointer's places.
class FastPointer : public MagnifierTest, public testing::WithParamInterface<int> {};

TEST_P(FastPointer, TheViewShowsOnlyTheDesktopWhileThePointerMovesDown) {
  const int step = GetParam();
  const Point start{300, 40};
  Start(start);
  ASSERT_TRUE(WaitForMagnifierAt(start));
  const auto window = magnifier().FindWindow(screen());
  ASSERT_TRUE(window);

  SweepCheck sweeps(start);
  for (int sweep = 0; sweep < 2; ++sweep) {
    for (Point pointer = start; pointer.y + kWindowOffset.y + kClientHeight <= screen().height();
         pointer.y += step) {
      screen().MovePointer(pointer);
      sweeps.PointerAt(pointer);
      // Two pictures a tick, whichever ticks they land in.
      for (int k = 0; k < 2; ++k) {
        std::this_thread::sleep_for(25ms);
        const Screen::Pixels picture = screen().GrabWindow(window->window);
        ASSERT_FALSE(picture.rgb.empty()) << "cannot read the window\n" << magnifier().Describe();
        sweeps.Picture([&](Point at) {
          return CheckPicture(screen(), picture, PictureOffset(1), at - kBlockOffset, LensFactor());
        });
      }
    }
  }
  EXPECT_EQ(sweeps.wrong(), 0) << sweeps.wrong() << " of " << sweeps.pictures()
                               << " pictures show something other than the desktop; the first "
                               << sweeps.firstWrong();
  EXPECT_TRUE(magnifier().Running()) << magnifier().Describe();
}

INSTANTIATE_TEST_SUITE_P(, FastPointer, testing::Values(25, 40),
                         [](const auto& info) { return "By" + std::to_string(info.param) + "PixelsATick"; });

// --- A display without outputs ---------------------------------------------------------------------

// With every output switched off, the root window keeps its size and its contents, while the
// toolkit sees no screen at all: the block is still read from the root window.
using NoOutputs = MagnifierTest;

TEST_F(NoOutputs, TheViewStillShowsTheBlockUnderThePointer) {
  // xrandr then fails to shrink the screen to nothing, which leaves the root window as it was.
  (void)std::system("xrandr --output screen --off 2>/dev/null");
  const int monitors = std::system("xrandr --listactivemonitors | grep -qx 'Monitors: 0'");
  ASSERT_EQ(monitors, 0) << "xrandr did not switch the output off";
  const Point pointer{400, 300};
  Start(pointer);
  EXPECT_TRUE(WaitForMagnifierAt(pointer));
}

}  // namespace
}  // namespace blackbox
