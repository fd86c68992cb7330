// The hidden snapshot button in a KWin session: the lens has the keyboard after start, Tab gives
// the focus to the button and Space presses it; a failing snapshot opens the error dialog, which
// KWin keeps above the lens.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <thread>

#include "PlasmaFixture.h"
#include "SnapshotFiles.h"

namespace plasma_test {
namespace {

using namespace blackbox;

class Snapshot : public PlasmaTest {
 protected:
  // Far enough right that the lens never covers the block at (400, 300).
  const Point pointer_{900, 60};

  bool Written() {
    return std::filesystem::exists(magnifier().folder() / kPngFile) &&
           std::filesystem::exists(magnifier().folder() / kBmpFile);
  }
  void TabThenSpace() {
    const std::optional<WindowInfo> lens = FindWindow();
    ASSERT_TRUE(lens && lens->active) << "the lens has not the keyboard\n" << Describe();
    input().Chord({KEY_TAB});
    input().Chord({KEY_SPACE});
  }
};

TEST_F(Snapshot, TabThenSpaceRightAfterStartWritesBothFiles) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  ASSERT_NO_FATAL_FAILURE(TabThenSpace());
  ASSERT_TRUE(WaitUntil([&] { return Written(); })) << "Tab then Space wrote no snapshot\n" << Describe();
  ExpectSnapshotFiles(magnifier().folder());
}

// Hidden and shown again with the chords while another program had the keyboard, the lens has
// it once more.
TEST_F(Snapshot, TabThenSpaceAfterHidingAndShowingWritesBothFiles) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  OtherWindow other(kwin(), QStringLiteral("other program"), Rgb{0, 160, 0}, QRect(50, 450, 300, 200), false);
  ASSERT_TRUE(other.Activate()) << "KWin did not activate the other window\n" << Describe();
  input().Chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_B});
  ASSERT_TRUE(WaitUntil([&] { return !FindWindow(); })) << "Ctrl+Alt+B did not hide the lens\n" << Describe();
  input().Chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_Z});
  ASSERT_TRUE(WaitForLensAt(pointer_)) << "after Ctrl+Alt+Z";
  ASSERT_TRUE(WaitUntil([&] {
    const std::optional<WindowInfo> lens = FindWindow();
    return lens && lens->active;
  })) << "shown again, the lens did not take the keyboard\n"
      << Describe();
  ASSERT_NO_FATAL_FAILURE(TabThenSpace());
  ASSERT_TRUE(WaitUntil([&] { return Written(); })) << "Tab then Space wrote no snapshot\n" << Describe();
  ExpectSnapshotFiles(magnifier().folder());
}

// A folder with the first file's name makes the snapshot fail.
class SnapshotError : public Snapshot {
 protected:
  void FailSnapshot() {
    std::filesystem::create_directory(magnifier().folder() / kPngFile);
    ASSERT_NO_FATAL_FAILURE(TabThenSpace());
    const bool shown = WaitUntil([&] {
      dialog_ = FindWindow(kDialogCaption);
      return dialog_ && dialog_->active;
    });
    ASSERT_TRUE(shown) << (dialog_ ? "the error dialog has not the keyboard" : "no error dialog") << "\n"
                       << Describe();
  }
  bool DialogAboveLens() {
    const std::optional<WindowInfo> lens = FindWindow();
    dialog_ = FindWindow(kDialogCaption);
    return lens && dialog_ && dialog_->stackIndex > lens->stackIndex;
  }

  std::optional<WindowInfo> dialog_;
};

TEST_F(SnapshotError, DialogStaysAboveTheLensThatFollowsThePointer) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  ASSERT_NO_FATAL_FAILURE(FailSnapshot());

  // The pointer where the lens's top-left corner lands on the dialog's centre: the lens would
  // cover the dialog's lower right quarter, where its OK button is.
  const QPoint centre = dialog_->frame.center();
  const Point pointer = ToPoint(centre) - kWindowOffset;
  input().MovePointer(pointer.x, pointer.y);
  ASSERT_TRUE(WaitForLensAt(pointer)) << "the lens does not follow the pointer while the dialog is open";
  ASSERT_TRUE(WaitUntil([&] { return DialogAboveLens(); })) << "the error dialog is below the lens\n"
                                                            << Describe();
  for (int sample = 0; sample < 10; ++sample) {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(DialogAboveLens()) << "the lens rose above the dialog at sample " << sample;
  }

  // What the screen shows over the dialog's lower right quarter is the dialog, light around its
  // button; the lens's picture of the test pattern has a blue below 128 everywhere.
  const QRect quarter(centre, dialog_->frame.bottomRight());
  const Pixels seen = ToPixels(kwin().CaptureArea(quarter), ToPoint(quarter.topLeft()));
  EXPECT_EQ(DialogCovered(seen), "");
}

TEST_F(SnapshotError, AfterTheDialogSpacePressesTheSnapshotButtonAgain) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  ASSERT_NO_FATAL_FAILURE(FailSnapshot());

  input().Chord({KEY_ENTER});
  ASSERT_TRUE(WaitUntil([&] { return !FindWindow(kDialogCaption); })) << "Enter did not close the dialog";
  std::filesystem::remove(magnifier().folder() / kPngFile);

  // The lens has the keyboard again, and in it the button: Space alone presses it.
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  ASSERT_TRUE(WaitUntil([&] {
    const std::optional<WindowInfo> lens = FindWindow();
    return lens && lens->active;
  })) << "the lens has not the keyboard back after the dialog\n"
      << Describe();
  input().Chord({KEY_SPACE});
  ASSERT_TRUE(WaitUntil([&] { return Written(); })) << "Space after the dialog wrote no snapshot\n"
                                                    << Describe();
  ExpectSnapshotFiles(magnifier().folder());
}

}  // namespace
}  // namespace plasma_test
