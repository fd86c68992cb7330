// The setting of the black-box tests in a KWin session (run-under-kwin.sh): the test pattern as
// the lowest window, the real lupinara started with the pointer at a chosen place, KWin's view of
// its windows, and waits for what it should show.
#pragma once

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <memory>
#include <optional>
#include <string>

#include "FakeInput.h"
#include "KWin.h"
#include "LensGeometry.h"
#include "MagnifierProcess.h"
#include "OtherWindow.h"
#include "WaitUntil.h"

namespace plasma_test {

using blackbox::Point;
using blackbox::WaitUntil;

inline QPoint ToQPoint(Point p) { return {p.x, p.y}; }
inline Point ToPoint(QPoint p) { return {p.x(), p.y()}; }

// The lens's caption, and the error dialog's.
inline const QString kLensCaption = QStringLiteral("Form1");
inline const QString kDialogCaption = QStringLiteral("Lupinara");

class PlasmaTest : public testing::Test {
 protected:
  // The lens's window (KWin's view) and the magnifier's picture need the screen copy; a test
  // that needs neither says so.
  explicit PlasmaTest(bool withPattern = true) : withPattern_(withPattern) {}

  void SetUp() override;
  void TearDown() override;

  KWin& kwin() { return *kwin_; }
  FakeInput& input() { return *input_; }
  blackbox::MagnifierProcess& magnifier() { return *magnifier_; }
  const QRect& screen() const { return screen_; }

  // Starts lupinara with the pointer at `pointer`, with `environment` on top of the session's.
  void Start(Point pointer, const blackbox::MagnifierProcess::Environment& environment = {});
  // The magnifier's window captioned `caption`, as KWin sees it, if it is there.
  std::optional<WindowInfo> FindWindow(const QString& caption = kLensCaption);

  // Waits until the lens stands beside `pointer` (pointer + (85, 45), 790 x 185), above, without
  // a border and out of the task bar and the switcher.
  testing::AssertionResult WaitForLensAt(Point pointer);
  // Waits until the lens, read from the screen, shows the block under `pointer` (ViewCheck).
  testing::AssertionResult WaitForViewOf(Point pointer, bool expectOffScreenCells = false);
  testing::AssertionResult WaitForMagnifierAt(Point pointer, bool expectOffScreenCells = false) {
    if (auto placed = WaitForLensAt(pointer); !placed) return placed;
    return WaitForViewOf(pointer, expectOffScreenCells);
  }
  // Checks a picture of the lens's window (its own pixels) against the block at `blockAt`.
  blackbox::ViewCheck CheckLensPicture(const blackbox::Pixels& picture, Point blockAt) const;
  // Everything the magnifier said, and KWin's windows, for failure messages.
  std::string Describe();

 private:
  bool withPattern_;
  std::unique_ptr<KWin> kwin_;
  std::unique_ptr<FakeInput> input_;
  QRect screen_;
  std::unique_ptr<PatternDesktop> pattern_;
  std::unique_ptr<blackbox::MagnifierProcess> magnifier_;
};

// Skips the current test where KWin offers no screen copy: the magnifier cannot run there.
#define SKIP_WITHOUT_SCREEN_COPY()                                                              \
  do {                                                                                          \
    if (!kwin().HasScreenShot2())                                                               \
      GTEST_SKIP() << "this KWin offers no org.kde.KWin.ScreenShot2 (KWin 6 composing without " \
                      "OpenGL): the magnifier cannot read the screen here";                     \
  } while (false)

}  // namespace plasma_test
