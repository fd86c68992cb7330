// The setting of every black-box test on X11: the pattern on the desktop, the real magnifier
// started with the pointer at a chosen place, and waits for what it should show.
#pragma once

#include <gtest/gtest.h>

#include "BlackBox.h"
#include "LensGeometry.h"

namespace blackbox {

class MagnifierTest : public testing::Test {
 protected:
  void SetUp() override {
    screen_ = Screen::Open();
    ASSERT_NE(screen_, nullptr);
    pattern_ = std::make_unique<PatternDesktop>(*screen_);
    ASSERT_TRUE(WaitUntil([&] { return pattern_->Shown(); })) << "the test pattern does not cover the screen";
  }

  void TearDown() override {
    magnifier_.reset();
    pattern_.reset();
  }

  Screen& screen() { return *screen_; }
  Magnifier& magnifier() { return *magnifier_; }

  void Start(Point pointer, const Magnifier::Environment& environment = {}) {
    screen_->MovePointer(pointer);
    magnifier_ = std::make_unique<Magnifier>(environment);
  }

  // Waits until the window is shown with the given geometry, in device pixels.
  testing::AssertionResult WaitForWindow(Point at, int width, int height) {
    std::optional<Magnifier::WindowState> state;
    const bool placed = WaitUntil([&] {
      state = magnifier_->FindWindow(*screen_);
      return state && state->viewable && state->at == at && state->width == width && state->height == height;
    });
    if (placed) return testing::AssertionSuccess();
    auto failure = testing::AssertionFailure()
                   << "want the window shown at " << ToString(at) << " " << width << "x" << height << "; ";
    if (!state)
      failure << "found no window";
    else
      failure << "it is " << (state->viewable ? "shown" : "not shown") << " at " << ToString(state->at) << " "
              << state->width << "x" << state->height;
    return failure << (magnifier_->Running() ? "" : "; lupinara has ended") << "\n" << magnifier_->Describe();
  }

  // Waits until the window, at `scale` device pixels a unit, shows the block at `blockAt` through
  // the lens (see CheckView).
  testing::AssertionResult WaitForView(Point windowAt, int width, int height, Point blockAt, int scale,
                                       bool expectOffScreenCells = false) {
    const int zoom = LensFactor() * scale;
    ViewCheck check;
    const bool shown = WaitUntil([&] {
      check = CheckView(*screen_, windowAt, width, height, windowAt + PictureOffset(scale), blockAt, zoom);
      return check.Matches() && (!expectOffScreenCells || check.comparedWhite > 0);
    });
    if (shown) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the window does not show the block at " << ToString(blockAt)
                                       << " x" << zoom << ": " << check.Describe() << "\n"
                                       << magnifier_->Describe();
  }

  // The usual case at a display scale of 1: window at pointer + (85, 45), 790 x 185, showing the
  // block at pointer - (40, 20) through the lens.
  testing::AssertionResult WaitForMagnifierAt(Point pointer, bool expectOffScreenCells = false) {
    if (auto placed = WaitForWindow(pointer + kWindowOffset, kClientWidth, kClientHeight); !placed)
      return placed;
    return WaitForView(pointer + kWindowOffset, kClientWidth, kClientHeight, pointer - kBlockOffset, 1,
                       expectOffScreenCells);
  }

 private:
  Screen* screen_ = nullptr;
  std::unique_ptr<PatternDesktop> pattern_;
  std::unique_ptr<Magnifier> magnifier_;
};

}  // namespace blackbox
