/*
 * Drives the main form one timer tick at a time against an in-memory screen and checks what each
 * tick leaves behind. A test sets the screen's pointer, pixels, held keys or faults, calls Tick(),
 * and then reads the form's place, texts, picture and visibility, and the dialogs collected in
 * Errors(). The expectations fix the order inside a tick: the pointer is read, the window follows
 * it, the block around it is copied, and the key chords are polled last. The screen's settings
 * persist between ticks, so a test that needs a recovery must undo its fault itself.
 */
#include <gtest/gtest.h>

#include "MagnifierFixture.h"

using framework::Application;

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;

// The parameterised suites below derive from this class too, so the picture check is shared by
// them.
class TickTest : public MagnifierFixture {
 protected:
  // Every pixel of the 200 × 50 picture is the desktop's at (origin + offset), or white where
  // that lies off the screen.
  void ExpectPictureFrom(desktop::Point origin) {
    // A failed ASSERT returns from this helper only, not from the calling test; it keeps the loops
    // from reading a picture of another size.
    ASSERT_EQ(Form1->ImageViewer1->Bitmap->Width(), 200);
    ASSERT_EQ(Form1->ImageViewer1->Bitmap->Height(), 50);
    int mismatches = 0;
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 200; ++x) {
        const int dx = origin.X + x, dy = origin.Y + y;
        // With the pointer at (1919, 1079) the origin is (1879, 1059): x = 40 is desktop column
        // 1919, the last one, and x = 41 is off the screen, so white.
        const std::uint32_t expected = screen->OnScreen(dx, dy) ? MemoryDesktop::Pattern(dx, dy) : kWhite;
        // Only a differing pixel is counted, and the first three are reported, since a wholly
        // wrong picture would otherwise print 10,000 failures.
        if (Shown(x, y) != expected && ++mismatches <= 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << Shown(x, y) << ", not "
                        << expected;
      }
    }
  }
};

TEST_F(TickTest, CreatedFromItsDescription) {
  EXPECT_EQ(Form1->Caption(), "Form1");
  EXPECT_EQ(Form1->ClientWidth(), 790);
  EXPECT_EQ(Form1->ClientHeight(), 185);
  EXPECT_EQ(Form1->BorderStyle(), framework::TFormBorderStyle::None);
  EXPECT_EQ(Form1->FormStyle(), framework::TFormStyle::StayOnTop);
  EXPECT_EQ(Form1->Position(), framework::TFormPosition::ScreenCenter);
  const framework::TFill& fill = Form1->Fill();
  EXPECT_EQ(fill.Kind, framework::TFillKind::Gradient);
  ASSERT_EQ(fill.Points.size(), 2u);
  // Follow.cpp of the Wine driver repeats these two colours, without the leading FF, as the bounds
  // of the form's fill; change them together.
  EXPECT_EQ(fill.Points[0].Color, 0xFFC4CAFAu);
  EXPECT_EQ(fill.Points[1].Color, 0xFFF3F3FCu);
  EXPECT_DOUBLE_EQ(fill.Points[1].Offset, 0.990683257579803);
  EXPECT_DOUBLE_EQ(fill.StartPosition.X, 0.5);
  EXPECT_DOUBLE_EQ(fill.StopPosition.X, 0.499999970197678);
  EXPECT_EQ(std::string(Form1->Label1->Text),
            "Lupinara V1.0  終了はCtrl_Alt_X、最小化はCtrl_Alt_B、再表示はCtrl_Alt_Zキー同時押し");
  EXPECT_EQ(std::string(Form1->Button1->Text), "Button1");
  EXPECT_EQ(Form1->Button1->TabOrder(), 0);
  EXPECT_EQ(Form1->Edit2->TabOrder(), 3);
  EXPECT_EQ(Form1->Edit1->InteractiveGestures, (std::vector<std::string>{"LongTap", "DoubleTap"}));
  EXPECT_DOUBLE_EQ(Form1->ImageViewer1->BitmapScale, 4);
  EXPECT_FALSE(Form1->ImageViewer1->ShowScrollBars);
  // At 50 ms the timer fires twenty times a second.
  EXPECT_EQ(Form1->Timer1->Interval(), 50);
  EXPECT_TRUE(Form1->Timer1->Enabled());
  EXPECT_EQ(Application.MainForm(), Form1);
}

struct Placement {
  const char* where;
  desktop::Point pointer;
  const char* edit1;
  const char* edit2;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Placement; failures then name the case instead of dumping its bytes.
void PrintTo(const Placement& value, std::ostream* out) { *out << value.where; }

class TickPlacementTest : public TickTest, public testing::WithParamInterface<Placement> {};

TEST_P(TickPlacementTest, MovesBesideThePointerAndShowsTheBlockAroundIt) {
  // A second monitor left of and above the primary one gives negative coordinates.
  screen->left = -1280;
  screen->top = -1024;
  // Columns run from -1280 to 1919 and rows from -1024 to 1079, so the edge cases below sit on the
  // last pixels.
  screen->width = 1280 + 1920;
  screen->height = 1024 + 1080;
  screen->cursor = GetParam().pointer;
  Tick();
  ASSERT_TRUE(Errors().empty()) << Errors().front();
  // The place is not clamped to the desktop: the pointer at (1919, 1079) expects the window at
  // (2004, 1124), wholly off the screen.
  EXPECT_EQ(Form1->Left(), GetParam().pointer.X + 85);
  EXPECT_EQ(Form1->Top(), GetParam().pointer.Y + 45);
  EXPECT_EQ(std::string(Form1->Edit1->Text), GetParam().edit1);
  EXPECT_EQ(std::string(Form1->Edit2->Text), GetParam().edit2);
  // The pointer's own pixel is (40, 20) of the block, not its middle: 40 columns lie left of it
  // and 159 right, 20 rows above and 29 below.
  ExpectPictureFrom({GetParam().pointer.X - 40, GetParam().pointer.Y - 20});
}

INSTANTIATE_TEST_SUITE_P(Pointer, TickPlacementTest,
                         testing::Values(Placement{"ordinary", {523, 311}, "523", "311"},
                                         Placement{"primary top-left", {0, 0}, "0", "0"},
                                         Placement{"right edge", {1919, 600}, "1919", "600"},
                                         Placement{"bottom edge", {700, 1079}, "700", "1079"},
                                         Placement{"bottom-right corner", {1919, 1079}, "1919", "1079"},
                                         Placement{
                                             "monitor left and above", {-1280, -1024}, "-1280", "-1024"},
                                         Placement{"across the monitors", {-10, -5}, "-10", "-5"}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in a case's
                           // name, and no duplicates: "primary top-left" becomes
                           // "primary_top_left".
                           std::string name = info.param.where;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST_F(TickTest, BlockOffTheDesktopIsWhite) {
  screen->cursor = {1919, 1079};
  Tick();
  // The pointer is on the last pixel of the desktop, so its right and lower neighbours in the
  // picture are already outside.
  EXPECT_EQ(Shown(40, 20), MemoryDesktop::Pattern(1919, 1079));
  EXPECT_EQ(Shown(41, 20), kWhite);
  EXPECT_EQ(Shown(40, 21), kWhite);
  EXPECT_EQ(Shown(199, 49), kWhite);
}

TEST_F(TickTest, EveryRefreshReplacesThePicture) {
  screen->cursor = {300, 300};
  Tick();
  EXPECT_EQ(Shown(0, 0), MemoryDesktop::Pattern(260, 280));
  screen->pixel = [](int, int) { return 0x123456u; };
  Tick();
  EXPECT_EQ(Shown(0, 0), 0x123456u);
  EXPECT_EQ(Shown(199, 49), 0x123456u);
}

TEST_F(TickTest, FailedCopyShowsWhiteInsteadOfTheLastPicture) {
  screen->cursor = {300, 300};
  Tick();
  // The good tick before has left a picture, so white afterwards proves that it was replaced.
  screen->copyFails = true;
  Tick();
  EXPECT_TRUE(Errors().empty());
  // The first element spells out std::pair so that the list's type can be deduced; the bare braces
  // after it are converted to that type.
  for (const auto& [x, y] : {std::pair{0, 0}, {40, 20}, {199, 49}}) EXPECT_EQ(Shown(x, y), kWhite);
}

// While the pointer cannot be read (the secure desktop has the input), the window stays where it
// was and shows the block there, and the next tick that can read the pointer follows it again.
TEST_F(TickTest, UnreadablePointerKeepsTheLastPlace) {
  screen->cursor = {523, 311};
  Tick();
  screen->pointerUnreadable = true;
  // A tick that used this pointer in spite of the failed read would move the window to (85, 45);
  // the new pixels below tell a fresh copy from the old picture.
  screen->cursor = {0, 0};
  screen->pixel = [](int, int) { return 0x123456u; };
  Tick();
  EXPECT_TRUE(Errors().empty()) << "not a dialog";
  EXPECT_EQ(Form1->Left(), 523 + 85);
  EXPECT_EQ(Form1->Top(), 311 + 45);
  EXPECT_EQ(std::string(Form1->Edit1->Text), "523");
  EXPECT_EQ(Shown(40, 20), 0x123456u) << "the block at the last place, copied again";
  screen->pointerUnreadable = false;
  screen->cursor = {700, 500};
  Tick();
  EXPECT_EQ(Form1->Left(), 700 + 85);
  EXPECT_EQ(Form1->Top(), 500 + 45);
}

// Started where the pointer cannot be read (a locked or disconnected session), the window stays
// where it was shown instead of going to the corner beside (0, 0), with no dialog, until the
// pointer can be read.
TEST_F(TickTest, PointerUnreadableFromTheStartKeepsTheWindowWhereShown) {
  const int shownLeft = Form1->Left(), shownTop = Form1->Top();
  screen->pointerUnreadable = true;
  for (int tick = 0; tick < 3; ++tick) Tick();
  EXPECT_TRUE(Errors().empty()) << "not a dialog";
  EXPECT_EQ(Form1->Left(), shownLeft);
  EXPECT_EQ(Form1->Top(), shownTop);
  // Without a pointer ever read there is no block to show, so no copy is even tried.
  EXPECT_EQ(screen->copies, 0);
  screen->pointerUnreadable = false;
  screen->cursor = {700, 500};
  Tick();
  EXPECT_EQ(Form1->Left(), 700 + 85);
  EXPECT_EQ(Form1->Top(), 500 + 45);
}

// Twenty failures a second would flood the terminal: the first of a run is said, with its reason.
TEST_F(TickTest, AFailingCopyIsSaidOnceUntilACopyWorksAgain) {
  screen->cursor = {300, 300};
  testing::internal::CaptureStderr();
  screen->copyFails = true;
  for (int tick = 0; tick < 3; ++tick) Tick();
  // One working copy ends the run of failures, so the next failure is said again: five failing
  // ticks in two runs give two lines.
  screen->copyFails = false;
  Tick();
  screen->copyFails = true;
  for (int tick = 0; tick < 2; ++tick) Tick();
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string line =
      "lupinara: cannot copy the screen (the in-memory screen refuses); the view shows white until it can\n";
  EXPECT_EQ(said, line + line);
  EXPECT_TRUE(Errors().empty()) << "not a dialog";
}

TEST_F(TickTest, ErrorInTheRefreshIsShownOnceAndTheTicksGoOn) {
  Form1->Show();
  screen->cursor = {300, 300};
  // Unlike copyFails, which gives white and a line on stderr, an exception from the copy reaches
  // the user as a dialog.
  screen->copyThrows = true;
  screen->heldKeys = {desktop::VK_CONTROL, desktop::VK_MENU, 'B'};
  // While the dialog is open the timer keeps firing, and the refresh keeps failing.
  for (int tick = 0; tick < 6; ++tick) Tick();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "the screen copy broke");
  // The open dialog holds back further dialogs, not the refresh: all six ticks tried to copy.
  EXPECT_EQ(screen->copies, 6);
  // The failing ticks ended before the chords: Ctrl+Alt+B did not hide the window.
  EXPECT_TRUE(Form1->Visible());
  screen->copyThrows = false;
  screen->heldKeys.clear();
  Tick();
  // Errors() keeps the earlier dialog, so a count still at one means that the working tick added
  // none.
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Shown(40, 20), MemoryDesktop::Pattern(300, 300));
}

struct Chord {
  const char* name;
  std::set<int> keys;
  bool visibleBefore;
  bool visibleAfter;
  bool closes;
};

void PrintTo(const Chord& value, std::ostream* out) { *out << value.name; }

class ChordTest : public TickTest, public testing::WithParamInterface<Chord> {};

TEST_P(ChordTest, PollsTheChordsAfterTheRefresh) {
  // Both branches set the visibility, so a case does not depend on the state in which the fixture
  // leaves the form.
  if (GetParam().visibleBefore)
    Form1->Show();
  else
    Form1->Hide();
  screen->heldKeys = GetParam().keys;
  Tick();
  EXPECT_EQ(Form1->Visible(), GetParam().visibleAfter);
  EXPECT_EQ(Application.Terminated(), GetParam().closes);
}

constexpr int Ctrl = desktop::VK_CONTROL;
constexpr int Alt = desktop::VK_MENU;

// The cases with two letters fix the polling order: Z acts after B and after X, so B with Z ends
// visible, and X with Z ends terminated yet visible.
INSTANTIATE_TEST_SUITE_P(
    Keys, ChordTest,
    testing::Values(Chord{"CtrlAltB_hides", {Ctrl, Alt, 'B'}, true, false, false},
                    Chord{"CtrlAltB_when_hidden", {Ctrl, Alt, 'B'}, false, false, false},
                    Chord{"CtrlAltZ_shows", {Ctrl, Alt, 'Z'}, false, true, false},
                    Chord{"CtrlAltZ_when_visible", {Ctrl, Alt, 'Z'}, true, true, false},
                    Chord{"CtrlAltBZ_ends_visible", {Ctrl, Alt, 'B', 'Z'}, true, true, false},
                    Chord{"CtrlAltX_closes", {Ctrl, Alt, 'X'}, true, false, true},
                    Chord{"CtrlAltXZ_closes_then_shows", {Ctrl, Alt, 'X', 'Z'}, true, true, true},
                    Chord{"CtrlX_alone", {Ctrl, 'X'}, true, true, false},
                    Chord{"AltX_alone", {Alt, 'X'}, true, true, false},
                    Chord{"CtrlAltB_held_while_hidden_stays", {Ctrl, Alt, 'B'}, false, false, false},
                    Chord{"no_keys", {}, true, true, false},
                    Chord{"CtrlAlt_other_letter", {Ctrl, Alt, 'Q'}, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TickTest, HiddenWindowStillFollowsAndRefreshes) {
  Form1->Hide();
  screen->cursor = {800, 500};
  Tick();
  EXPECT_FALSE(Form1->Visible());
  // 800 + 85 and 500 + 45, the same offsets as for a visible window.
  EXPECT_EQ(Form1->Left(), 885);
  EXPECT_EQ(Form1->Top(), 545);
  EXPECT_EQ(Shown(40, 20), MemoryDesktop::Pattern(800, 500));
}

TEST_F(TickTest, CloseQueryGrantsEveryClose) {
  bool canClose = true;
  Form1->FormCloseQuery(Form1, canClose);
  EXPECT_TRUE(canClose);
  Form1->Show();
  // Closing the main form both hides it and ends the application.
  Form1->Close();
  EXPECT_TRUE(Application.Terminated());
  EXPECT_FALSE(Form1->Visible());
}

}  // namespace
