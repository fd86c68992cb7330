/*
 * Sets up a KWin connection, fake input and usually a pattern over the screen, then starts the
 * magnifier and polls KWin until its window and picture match what a pointer position calls for.
 * The waits compute the expected place and block from that pointer and look the window up by the
 * magnifier's process id, so Start has to come before them. When a wait runs out, its message
 * carries the last state seen plus the text from Describe.
 */
#include "PlasmaFixture.h"

namespace plasma_test {

using namespace blackbox;

void PlasmaTest::SetUp() {
  kwin_ = std::make_unique<KWin>();
  input_ = std::make_unique<FakeInput>();
  screen_ = kwin_->ScreenArea();
  // Without the pattern, the KWin connection, the input and the screen size are still ready for
  // the test.
  if (!withPattern_) return;
  SKIP_WITHOUT_SCREEN_COPY();
  pattern_ = std::make_unique<PatternDesktop>(*kwin_, screen_);
  // Shown once a copy of the screen gives the pattern at a few probe points.
  const bool shown = WaitUntil([&] {
    const Pixels pixels = ToPixels(kwin_->CaptureWorkspace(), {0, 0});
    for (int y = 3; y < pixels.height; y += 37)
      for (int x = 5; x < pixels.width; x += 41)
        if (pixels.At({x, y}) != Pattern(x, y)) return false;
    // An empty picture runs through no probe point, so it must not pass as a match.
    return pixels.width > 0;
  });
  ASSERT_TRUE(shown) << "the test pattern does not cover the screen\n" << Describe();
}

void PlasmaTest::TearDown() {
  magnifier_.reset();
  pattern_.reset();
}

void PlasmaTest::Start(Point pointer, const MagnifierProcess::Environment& environment) {
  // The pointer is moved before the process exists, so the magnifier finds it in place from its
  // first look.
  input_->MovePointer(pointer.x, pointer.y);
  MagnifierProcess::Environment all = SessionEnvironment();
  // On a name found in both, the caller's value replaces the session's.
  for (const auto& [name, value] : environment) all[name] = value;
  magnifier_ = std::make_unique<MagnifierProcess>(all);
}

std::optional<WindowInfo> PlasmaTest::FindWindow(const QString& caption) {
  return kwin_->FindWindow(magnifier_->pid(), caption);
}

testing::AssertionResult PlasmaTest::WaitForLensAt(Point pointer) {
  // With the pointer at (300, 200) the frame must be exactly 790 x 185 at (385, 245).
  const QRect want(ToQPoint(pointer + kWindowOffset), QSize(kClientWidth, kClientHeight));
  std::optional<WindowInfo> lens;
  const bool placed = WaitUntil([&] {
    lens = FindWindow();
    return lens && lens->frame == want && lens->keepAbove && lens->noBorder && lens->skipTaskbar &&
           lens->skipSwitcher;
  });
  if (placed) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "want the lens at " << ToString(pointer + kWindowOffset) << " "
                                     << kClientWidth << "x" << kClientHeight
                                     << ", above, without border, taskbar entry or switcher entry; it is "
                                     << (lens ? plasma_test::Describe(*lens) : std::string("not there"))
                                     << "\n"
                                     << Describe();
}

blackbox::ViewCheck PlasmaTest::CheckLensPicture(const Pixels& picture, Point blockAt) const {
  return CheckPicture(screen_.width(), screen_.height(), picture, PictureOffset(1), blockAt, LensFactor());
}

testing::AssertionResult PlasmaTest::WaitForViewOf(Point pointer, bool expectOffScreenCells) {
  ViewCheck check;
  std::string failure;
  const bool shown = WaitUntil([&] {
    const std::optional<WindowInfo> lens = FindWindow();
    if (!lens) return false;
    try {
      check =
          CheckLensPicture(ToPixels(kwin_->CaptureWindow(lens->internalId), {0, 0}), pointer - kBlockOffset);
    } catch (const std::exception& error) {
      // A capture that throws counts as not shown yet and is tried again; the last error text is
      // kept for the failure message.
      failure = error.what();
      return false;
    }
    return check.Matches() && (!expectOffScreenCells || check.comparedWhite > 0);
  });
  if (shown) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the lens does not show the block at "
                                     << ToString(pointer - kBlockOffset) << ": " << check.Describe()
                                     << (failure.empty() ? "" : "; ") << failure << "\n"
                                     << Describe();
}

std::string PlasmaTest::Describe() {
  // Works before Start too, since SetUp can fail with no magnifier yet.
  std::string text = magnifier_ ? magnifier_->Describe() : "lupinara was not started";
  try {
    text += "\nKWin has " + plasma_test::Describe(kwin_->Windows());
  } catch (const std::exception& error) {
    text += std::string("\nKWin does not say which windows it has: ") + error.what();
  }
  return text;
}

}  // namespace plasma_test
