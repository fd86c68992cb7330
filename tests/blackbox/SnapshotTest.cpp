// The hidden snapshot button reached from the keyboard: with the magnifier's window active, Tab
// gives the focus to the button and Space presses it; two files appear in the working folder.
#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include "Fixture.h"
#include "SnapshotFiles.h"

namespace blackbox {
namespace {

class Snapshot : public MagnifierTest {
 protected:
  // Tab, then Space, with the magnifier's window holding the keyboard focus.
  void TakeSnapshot() {
    const auto state = magnifier().FindWindow(screen());
    ASSERT_TRUE(state);
    ASSERT_TRUE(screen().FocusIsIn(state->window)) << "the magnifier's window has not the keyboard focus";
    screen().Tap(XK_Tab);
    screen().Tap(XK_space);
    const auto written = [&] {
      return std::filesystem::exists(magnifier().folder() / kPngFile) &&
             std::filesystem::exists(magnifier().folder() / kBmpFile);
    };
    ASSERT_TRUE(WaitUntil(written)) << "Tab then Space wrote no snapshot\n" << magnifier().Describe();
    ExpectSnapshotFiles(magnifier().folder());
  }

  // Far enough right that the window never covers the block at (400, 300).
  const Point pointer_{900, 60};
};

TEST_F(Snapshot, TabThenSpaceRightAfterStartWritesBothFiles) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  TakeSnapshot();
}

// After another program took the focus, a click on the magnifier's window makes it active again.
TEST_F(Snapshot, TabThenSpaceAfterAClickOnTheWindowWritesBothFiles) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  OtherWindow other(screen(), {50, 450}, 300, 200, {0, 160, 0});
  ASSERT_TRUE(other.Activate()) << "openbox did not activate the other window";

  // The window follows the pointer, so the click lands on it only if the press reaches the server
  // before the magnifier's next move: the press goes in the same batch as the motion, and a miss
  // is tried again.
  bool focused = false;
  for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
    screen().MovePointer(pointer_);
    ASSERT_TRUE(WaitForWindow(pointer_ + kWindowOffset, kClientWidth, kClientHeight));
    const auto state = magnifier().FindWindow(screen());
    ASSERT_TRUE(state);
    screen().ClickAt(state->at + Point{100, 60});
    focused = WaitUntil([&] { return screen().FocusIsIn(state->window); }, 1s);
  }
  ASSERT_TRUE(focused) << "a click on the window did not give it the keyboard focus\n"
                       << magnifier().Describe();
  // Where the window goes after the click it still leaves (400, 300) uncovered.
  const Point clicked = screen().PointerPosition();
  ASSERT_TRUE(WaitForWindow(clicked + kWindowOffset, kClientWidth, kClientHeight));
  TakeSnapshot();
}

// Hidden and shown again with the chords, the magnifier is the active window once more.
TEST_F(Snapshot, TabThenSpaceAfterHidingAndShowingWritesBothFiles) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  OtherWindow other(screen(), {50, 450}, 300, 200, {0, 160, 0});
  ASSERT_TRUE(other.Activate()) << "openbox did not activate the other window";
  const auto viewable = [&] {
    const auto state = magnifier().FindWindow(screen());
    return state && state->viewable;
  };
  {
    HeldKeys chord(screen(), {XK_Control_L, XK_Alt_L, XK_b});
    ASSERT_TRUE(WaitUntil([&] { return !viewable(); })) << "Ctrl+Alt+B did not hide the window";
  }
  {
    HeldKeys chord(screen(), {XK_Control_L, XK_Alt_L, XK_z});
    ASSERT_TRUE(WaitUntil(viewable)) << "Ctrl+Alt+Z did not show the window";
  }
  const auto state = magnifier().FindWindow(screen());
  ASSERT_TRUE(state);
  ASSERT_TRUE(WaitUntil([&] { return screen().FocusIsIn(state->window); }))
      << "shown again, the window did not take the keyboard focus\n"
      << magnifier().Describe();
  TakeSnapshot();
}

// A snapshot that fails (a folder takes the first file's name) opens the error dialog. The
// magnifier's window, raised every tick, must not cover it, and once it is closed the snapshot
// button has the keyboard again.
class SnapshotError : public Snapshot {
 protected:
  // Tab, then Space, into a folder that blocks the snapshot; waits for the dialog with the focus.
  void FailSnapshot() {
    std::filesystem::create_directory(magnifier().folder() / kPngFile);
    const auto state = magnifier().FindWindow(screen());
    ASSERT_TRUE(state);
    ASSERT_TRUE(screen().FocusIsIn(state->window)) << "the magnifier's window has not the keyboard focus";
    screen().Tap(XK_Tab);
    screen().Tap(XK_space);
    const bool shown = WaitUntil([&] {
      dialog_ = magnifier().FindWindow(screen(), "Lupinara");
      return dialog_ && dialog_->viewable && screen().FocusIsIn(dialog_->window);
    });
    ASSERT_TRUE(shown) << (dialog_ ? "the error dialog has not the keyboard focus" : "no error dialog")
                       << "\n"
                       << magnifier().Describe();
  }

  // Whether the dialog's top-level window is above the magnifier's in the root's stacking order.
  bool DialogAboveMagnifier() {
    const auto window = magnifier().FindWindow(screen());
    if (!window || !dialog_) return false;
    const std::vector<Window> order = StackingOrder(screen());
    const auto magnifierAt = std::find(order.begin(), order.end(), TopLevelOf(screen(), window->window));
    const auto dialogAt = std::find(order.begin(), order.end(), TopLevelOf(screen(), dialog_->window));
    return magnifierAt != order.end() && dialogAt != order.end() && dialogAt > magnifierAt;
  }

  std::optional<Magnifier::WindowState> dialog_;
};

TEST_F(SnapshotError, DialogStaysAboveTheWindowThatFollowsThePointer) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  ASSERT_NO_FATAL_FAILURE(FailSnapshot());

  // The pointer where the window's top-left corner lands on the dialog's centre: the window would
  // cover the dialog's lower right quarter, where its OK button is.
  const Point centre = dialog_->at + Point{dialog_->width / 2, dialog_->height / 2};
  const Point pointer = centre - kWindowOffset;
  screen().MovePointer(pointer);
  ASSERT_TRUE(WaitForWindow(pointer + kWindowOffset, kClientWidth, kClientHeight))
      << "the window does not follow the pointer while the dialog is open";
  ASSERT_TRUE(WaitUntil([&] { return DialogAboveMagnifier(); }))
      << "the error dialog is below the magnifier's window\n"
      << magnifier().Describe();
  for (int sample = 0; sample < 10; ++sample) {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(DialogAboveMagnifier()) << "the window rose above the dialog at sample " << sample;
  }

  // What the screen shows over the dialog's lower right quarter is the dialog, light grey around
  // its button; the magnifier's picture of the test pattern has a blue below 128 everywhere.
  const Point quarter = centre;
  const Screen::Pixels seen =
      screen().Grab(quarter, dialog_->width - dialog_->width / 2, dialog_->height - dialog_->height / 2);
  EXPECT_EQ(DialogCovered(seen), "");
}

TEST_F(SnapshotError, AfterTheDialogSpacePressesTheSnapshotButtonAgain) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  ASSERT_NO_FATAL_FAILURE(FailSnapshot());

  screen().Tap(XK_Return);
  ASSERT_TRUE(WaitUntil([&] {
    const auto open = magnifier().FindWindow(screen(), "Lupinara");
    return !open || !open->viewable;
  })) << "Enter did not close the dialog";
  std::filesystem::remove(magnifier().folder() / kPngFile);

  // The window has the keyboard again, and in it the button: Space alone presses it.
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  const auto state = magnifier().FindWindow(screen());
  ASSERT_TRUE(state);
  ASSERT_TRUE(WaitUntil([&] { return screen().FocusIsIn(state->window); }))
      << "the magnifier's window has not the keyboard back after the dialog; window 0x" << std::hex
      << screen().FocusedWindow() << " has it\n"
      << magnifier().Describe();
  screen().Tap(XK_space);
  const auto written = [&] {
    return std::filesystem::exists(magnifier().folder() / kPngFile) &&
           std::filesystem::exists(magnifier().folder() / kBmpFile);
  };
  ASSERT_TRUE(WaitUntil(written)) << "Space after the dialog wrote no snapshot\n" << magnifier().Describe();
  ExpectSnapshotFiles(magnifier().folder());
}

}  // namespace
}  // namespace blackbox
