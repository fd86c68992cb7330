// The keyboard chords, pressed as real key events (XTest) on the X server.
#include <X11/keysym.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "Fixture.h"
#include "KeyboardLayouts.h"

namespace blackbox {
namespace {

using Chords = MagnifierTest;

// The chords act while another program has the keyboard focus, and the ticks go on while hidden.
TEST_F(Chords, CtrlAltBHidesAndCtrlAltZShowsWhileAnotherWindowHasTheFocus) {
  const Point pointer{300, 200};
  Start(pointer);
  ASSERT_TRUE(WaitForMagnifierAt(pointer));
  OtherWindow other(screen(), {700, 520}, 300, 200, {0, 160, 0});
  ASSERT_TRUE(other.Activate()) << "openbox did not activate the other window";

  const auto hidden = [&] {
    const auto state = magnifier().FindWindow(screen());
    return state && !state->viewable;
  };
  {
    HeldKeys chord(screen(), {XK_Control_L, XK_Alt_L, XK_b});
    ASSERT_TRUE(WaitUntil(hidden)) << "Ctrl+Alt+B did not hide the window\n" << magnifier().Describe();
  }
  const Point moved{420, 260};
  screen().MovePointer(moved);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(hidden()) << "the window came back by itself";
  ASSERT_TRUE(magnifier().Running()) << magnifier().Describe();
  {
    HeldKeys chord(screen(), {XK_Control_L, XK_Alt_L, XK_z});
    ASSERT_TRUE(WaitForWindow(moved + kWindowOffset, kClientWidth, kClientHeight))
        << "Ctrl+Alt+Z did not show the window where the pointer is now";
  }
  EXPECT_TRUE(WaitForMagnifierAt(moved));
}

TEST_F(Chords, IncompleteChordsDoNothing) {
  const Point pointer{300, 200};
  Start(pointer);
  ASSERT_TRUE(WaitForMagnifierAt(pointer));
  const std::initializer_list<unsigned long> incomplete[] = {
      {XK_Control_L, XK_x}, {XK_Alt_L, XK_x},         {XK_Control_L, XK_b},
      {XK_Alt_L, XK_b},     {XK_Control_L, XK_Alt_L}, {XK_Control_L, XK_Alt_L, XK_y}};
  for (const auto keys : incomplete) {
    std::string names;
    for (const unsigned long key : keys)
      names += std::string(names.empty() ? "" : "+") + XKeysymToString(key);
    SCOPED_TRACE(names);
    {
      HeldKeys held(screen(), keys);
      std::this_thread::sleep_for(300ms);  // six ticks
    }
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(magnifier().Running()) << magnifier().Describe();
    const auto state = magnifier().FindWindow(screen());
    ASSERT_TRUE(state && state->viewable) << "the window was hidden";
  }
}

struct QuitCase {
  const char* name;
  unsigned long control, alt;
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class Quit : public MagnifierTest, public testing::WithParamInterface<QuitCase> {};

TEST_P(Quit, CtrlAltXEndsTheProgramWithCodeZero) {
  const Point pointer{300, 200};
  Start(pointer);
  ASSERT_TRUE(WaitForMagnifierAt(pointer));
  std::optional<int> status;
  {
    HeldKeys chord(screen(), {GetParam().control, GetParam().alt, XK_x});
    status = magnifier().WaitForExit(10s);
  }
  ASSERT_TRUE(status) << "still running after Ctrl+Alt+X\n" << magnifier().Describe();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n"
                                  << magnifier().Describe();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << magnifier().Describe();
}

const QuitCase kQuitCases[] = {
    {"LeftKeys", XK_Control_L, XK_Alt_L},
    {"RightKeys", XK_Control_R, XK_Alt_R},
};

INSTANTIATE_TEST_SUITE_P(, Quit, testing::ValuesIn(kQuitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Layouts loaded while the magnifier runs. Keys are named by their labels on a US keyboard,
// looked up while the us layout is loaded, and pressed by their place on the keyboard.
struct LayoutChord {
  const char* name;
  const char* layouts;  // setxkbmap's arguments
  int group;            // the active layout, from 0
  std::vector<unsigned long> labels;
  bool hides;  // or else does nothing
};

void PrintTo(const LayoutChord& c, std::ostream* out) { *out << c.name; }

class ChordLayouts : public MagnifierTest, public testing::WithParamInterface<LayoutChord> {
 protected:
  void TearDown() override {
    MagnifierTest::TearDown();
    if (Screen* screen = Screen::Open()) xclient::LockKeyboardGroup(screen->display(), 0);
    xclient::SetKeyboardLayouts(xclient::kUsLayout);
  }
};

TEST_P(ChordLayouts, TheKeysCountAsTheActiveLayoutSays) {
  const LayoutChord& chord = GetParam();
  std::vector<KeyCode> codes;
  for (const unsigned long label : chord.labels) codes.push_back(screen().CodeOf(label));
  const Point pointer{300, 200};
  Start(pointer);
  ASSERT_TRUE(WaitForMagnifierAt(pointer));
  ASSERT_TRUE(xclient::SetKeyboardLayouts(chord.layouts)) << chord.layouts;
  xclient::LockKeyboardGroup(screen().display(), chord.group);

  const auto shown = [&] {
    const auto state = magnifier().FindWindow(screen());
    return state && state->viewable;
  };
  {
    HeldKeys held(screen(), codes);
    if (chord.hides)
      ASSERT_TRUE(WaitUntil([&] { return !shown(); })) << "the window was not hidden\n"
                                                       << magnifier().Describe();
    else
      std::this_thread::sleep_for(300ms);  // six ticks
  }
  std::this_thread::sleep_for(300ms);  // a close would have ended the program by now
  ASSERT_TRUE(magnifier().Running()) << "the chord ended the magnifier\n" << magnifier().Describe();
  EXPECT_EQ(shown(), !chord.hides);
}

const LayoutChord kLayoutChords[] = {
    // The key labelled B gives X in Dvorak, the second layout; with the first one active it is B.
    {"KeyLabelledBWithUsActiveAndDvorakSecondHides",
     "-layout us,us -variant ,dvorak",
     0,
     {XK_Control_L, XK_Alt_L, XK_b},
     true},
    // AltGr (the right Alt key) shifts to the third level: AltGr+X gives ź and does nothing here.
    {"PolishAltGrAndXDoNothing", "-layout pl", 0, {XK_Alt_R, XK_x}, false},
};

INSTANTIATE_TEST_SUITE_P(, ChordLayouts, testing::ValuesIn(kLayoutChords),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace blackbox
