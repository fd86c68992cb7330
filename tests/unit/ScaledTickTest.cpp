#include <gtest/gtest.h>

#include "MagnifierFixture.h"

namespace {

// Runs with QT_SCALE_FACTOR=2: a framework unit is two device pixels.
class ScaledTickTest : public MagnifierFixture {};

TEST_F(ScaledTickTest, TakesTheBlockAtThePointersDevicePixels) {
  ASSERT_DOUBLE_EQ(framework::Application.Platform().GetScreenMetrics().scale, 2);
  screen->cursor = {1001, 600};  // 500.5 units: shown rounded
  Tick();
  ASSERT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_EQ(std::string(Form1->Edit1->Text), "501");
  EXPECT_EQ(std::string(Form1->Edit2->Text), "300");
  // The window moves in units...
  EXPECT_EQ(Form1->Left(), 501 + 85);
  EXPECT_EQ(Form1->Top(), 300 + 45);
  // ...and the block is taken in device pixels, with the pointer's hot spot at (40, 20).
  for (const auto& [x, y] : {std::pair{0, 0}, {40, 20}, {199, 49}})
    EXPECT_EQ(Shown(x, y), MemoryDesktop::Pattern(1001 - 40 + x, 600 - 20 + y)) << x << ", " << y;
}

}  // namespace
