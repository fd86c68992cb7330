// The chords in a KWin session, pressed as real key events (fake input) while another program
// has the keyboard: KWin hands them to the magnifier as global shortcuts.
#include <sys/wait.h>

#include <csignal>

#include <thread>

#include "PlasmaFixture.h"

namespace plasma_test {
namespace {

using namespace blackbox;

class Chords : public PlasmaTest {
 protected:
  // Starts the magnifier, then gives the keyboard to another program's window.
  void StartWithAnotherWindowActive(Point pointer) {
    Start(pointer);
    ASSERT_TRUE(WaitForMagnifierAt(pointer));
    other_ = std::make_unique<OtherWindow>(kwin(), QStringLiteral("other program"), Rgb{0, 160, 0},
                                           QRect(700, 520, 300, 200), false);
    ASSERT_TRUE(other_->Activate()) << "KWin did not activate the other window\n" << Describe();
  }
  bool LensShown() { return FindWindow().has_value(); }

  std::unique_ptr<OtherWindow> other_;
};

TEST_F(Chords, CtrlAltBHidesAndCtrlAltZShowsWhereThePointerIsNow) {
  ASSERT_NO_FATAL_FAILURE(StartWithAnotherWindowActive({300, 200}));
  input().Chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_B});
  ASSERT_TRUE(WaitUntil([&] { return !LensShown(); })) << "Ctrl+Alt+B did not hide the lens\n" << Describe();
  const Point moved{420, 260};
  input().MovePointer(moved.x, moved.y);
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(LensShown()) << "the lens came back by itself";
  ASSERT_TRUE(magnifier().Running()) << Describe();
  input().Chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_Z});
  EXPECT_TRUE(WaitForMagnifierAt(moved)) << "after Ctrl+Alt+Z";
}

TEST_F(Chords, CtrlAltXEndsTheProgramWithCodeZero) {
  ASSERT_NO_FATAL_FAILURE(StartWithAnotherWindowActive({300, 200}));
  input().Chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_X});
  const std::optional<int> status = magnifier().WaitForExit(10s);
  ASSERT_TRUE(status) << "still running after Ctrl+Alt+X\n" << Describe();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << Describe();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << Describe();
}

// A magnifier killed leaves its script in KWin until the script's next check; the chords of one
// started at once must not be switched off when that script goes. Three rounds, since the old
// script's check falls before or after the new start by chance.
TEST_F(Chords, ReachAMagnifierStartedJustAfterAnotherWasKilled) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Point pointer{300 + 40 * round, 200};
    Start(pointer);
    ASSERT_TRUE(WaitForMagnifierAt(pointer));
    kill(magnifier().pid(), SIGKILL);
    ASSERT_TRUE(magnifier().WaitForExit(5s));
    Start(pointer);
    ASSERT_TRUE(WaitForMagnifierAt(pointer));
    std::this_thread::sleep_for(1500ms);  // past the old script's check
    input().Chord({KEY_LEFTCTRL, KEY_LEFTALT, KEY_B});
    ASSERT_TRUE(WaitUntil([&] { return !LensShown(); }, 3s)) << "Ctrl+Alt+B did not hide the lens\n"
                                                             << Describe();
  }
}

TEST_F(Chords, IncompleteChordsDoNothing) {
  ASSERT_NO_FATAL_FAILURE(StartWithAnotherWindowActive({300, 200}));
  const std::initializer_list<int> incomplete[] = {{KEY_LEFTCTRL, KEY_X},
                                                   {KEY_LEFTALT, KEY_X},
                                                   {KEY_LEFTCTRL, KEY_B},
                                                   {KEY_LEFTALT, KEY_B},
                                                   {KEY_LEFTCTRL, KEY_LEFTALT, KEY_Y}};
  for (const auto keys : incomplete) {
    SCOPED_TRACE("keys " + std::to_string(keys.size()) + " ending in evdev " +
                 std::to_string(*std::rbegin(keys)));
    input().Chord(keys);
    std::this_thread::sleep_for(300ms);  // six ticks
    ASSERT_TRUE(magnifier().Running()) << Describe();
    ASSERT_TRUE(LensShown()) << "the lens was hidden\n" << Describe();
  }
}

}  // namespace
}  // namespace plasma_test
