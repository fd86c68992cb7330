#include <gtest/gtest.h>

#include <ostream>

#include "backend/Backend.h"

namespace {

using desktop::Point;
using desktop::Size;
using framework::backend::SmoothEnlarger;
using framework::backend::ViewerPlan;

struct PlanCase {
  const char* what;
  Size picture;
  double scale;
  Size view;
  double devicePixelsPerUnit;
  Size target;
  Point at;
  Point visibleAt;
  Size visibleSize;
  bool coversView, fourTimes, zeroCopy;
};

std::ostream& operator<<(std::ostream& out, const PlanCase& plan) { return out << plan.what; }

class ViewerPlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(ViewerPlanTest, PlacesThePictureAndChoosesThePaths) {
  const PlanCase& c = GetParam();
  const ViewerPlan plan(c.picture, c.scale, c.view, c.devicePixelsPerUnit);
  EXPECT_EQ(plan.target, c.target);
  EXPECT_EQ(plan.at, c.at);
  EXPECT_EQ(plan.visibleAt, c.visibleAt);
  EXPECT_EQ(plan.visibleSize, c.visibleSize);
  EXPECT_EQ(plan.coversView, c.coversView);
  // Without a picture nothing is enlarged.
  const bool enlarged = c.picture.Width > 0 && c.picture.Height > 0;
  EXPECT_EQ(enlarged && SmoothEnlarger::TakesFourTimesPath(c.picture.Width, c.picture.Height,
                                                           plan.target.Width, plan.target.Height),
            c.fourTimes)
      << "the enlarger's vector path for the plan's target";
  EXPECT_EQ(plan.zeroCopy, c.zeroCopy);
}

// The magnifier's block is 200 x 50 pixels, its viewer 800 x 200 units, clipped by the window to
// 790 x 185.
// One case a line or two, as a table reads.
// clang-format off
// The lens of the window unit: its picture fills the viewer, or the window clips it.
INSTANTIATE_TEST_SUITE_P(WindowUnitLens, ViewerPlanTest, testing::Values(
    PlanCase{"four times, filling the viewer", {200, 50}, 4, {800, 200}, 1,
             {800, 200}, {0, 0}, {0, 0}, {800, 200}, true, true, true},
    PlanCase{"four times, clipped by the window", {200, 50}, 4, {790, 185}, 1,
             {800, 200}, {0, 0}, {0, 0}, {790, 185}, true, true, true}));

// A smaller lens: the picture is centred, to the pixel above and left.
INSTANTIATE_TEST_SUITE_P(SmallerLens, ViewerPlanTest, testing::Values(
    PlanCase{"three times: centred, the general paths", {200, 50}, 3, {800, 200}, 1,
             {600, 150}, {100, 25}, {100, 25}, {600, 150}, false, false, false},
    PlanCase{"three times in an odd view: centred to the pixel above and left", {200, 50}, 3, {801, 201}, 1,
             {600, 150}, {100, 25}, {100, 25}, {600, 150}, false, false, false}));

// Larger than the view, the picture is clipped; centred along one axis only.
INSTANTIATE_TEST_SUITE_P(LargerViewOrOneAxis, ViewerPlanTest, testing::Values(
    PlanCase{"three times, larger than the view", {200, 50}, 3, {500, 100}, 1,
             {600, 150}, {0, 0}, {0, 0}, {500, 100}, true, false, true},
    PlanCase{"centred across only", {200, 50}, 4, {810, 100}, 1,
             {800, 200}, {5, 0}, {5, 0}, {800, 100}, false, true, false}));

// A display scale: more device pixels a unit, the general paths.
INSTANTIATE_TEST_SUITE_P(DisplayScale, ViewerPlanTest, testing::Values(
    PlanCase{"four times at 150 %: six device pixels a pixel", {200, 50}, 4, {1185, 278}, 1.5,
             {1200, 300}, {0, 0}, {0, 0}, {1185, 278}, true, false, false},
    PlanCase{"four times at 110 %, rounded to the pixel", {200, 50}, 4, {869, 204}, 1.1,
             {880, 220}, {0, 0}, {0, 0}, {869, 204}, true, false, false}));

// A lens that is no whole number, and nothing to show yet.
INSTANTIATE_TEST_SUITE_P(OddLens, ViewerPlanTest, testing::Values(
    PlanCase{"two and a half times", {200, 50}, 2.5, {800, 200}, 1,
             {500, 125}, {150, 37}, {150, 37}, {500, 125}, false, false, false},
    PlanCase{"no picture", {0, 0}, 4, {800, 200}, 1,
             {0, 0}, {400, 100}, {0, 0}, {0, 0}, false, false, false}));
// clang-format on

}  // namespace
