// In a Wayland session the X display is Xwayland, whose root window has no contents: the magnifier
// cannot read the screen there. It says so once on stderr and in its error dialog, and ends with
// status 1 when the dialog is closed, whatever QT_QPA_PLATFORM says. Runs under
// tests/wayland/run-under-sway.sh.
#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>

#include <gtest/gtest.h>
#include "BlackBox.h"

namespace blackbox {
namespace {

struct SessionCase {
  const char* name;
  Magnifier::Environment environment;
};

void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

class UnreadableScreen : public testing::TestWithParam<SessionCase> {};

TEST_P(UnreadableScreen, SaysSoOnStderrAndInTheDialogAndEndsWithStatusOne) {
  Screen* screen = Screen::Open();
  ASSERT_NE(screen, nullptr);
  Magnifier magnifier(GetParam().environment);

  std::optional<Magnifier::WindowState> dialog;
  const bool shown = WaitUntil(
      [&] {
        dialog = magnifier.FindWindow(*screen, "Lupinara");
        return dialog && dialog->viewable && screen->FocusIsIn(dialog->window);
      },
      20s);
  ASSERT_TRUE(shown) << (!dialog ? "no error dialog"
                                 : "the error dialog is not shown with the keyboard focus")
                     << (magnifier.Running() ? "" : "; lupinara has ended") << "\n"
                     << magnifier.Describe();
  EXPECT_FALSE(magnifier.FindWindow(*screen)) << "the magnifier's window exists";

  const std::string said = magnifier.Output();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(said.starts_with("lupinara: Cannot read the screen")) << said;
  EXPECT_NE(said.find("Log in to an X11 session"), std::string::npos) << said;

  // The dialog keeps the program until it is answered.
  EXPECT_TRUE(magnifier.Running());
  screen->Tap(XK_Return);
  const std::optional<int> status = magnifier.WaitForExit(10s);
  ASSERT_TRUE(status) << "still running after Enter in the dialog\n" << magnifier.Describe();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << magnifier.Describe();
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(magnifier.Output(), said) << "said more after the dialog";
}

const SessionCase kSessionCases[] = {
    {"Default", {}},
    // Once these chose Qt's platform: Qt aborted, or drew nowhere while the lens stayed black.
    {"QtPlatformWayland", {{"QT_QPA_PLATFORM", "wayland"}}},
    {"QtPlatformOffscreen", {{"QT_QPA_PLATFORM", "offscreen"}}},
};

INSTANTIATE_TEST_SUITE_P(, UnreadableScreen, testing::ValuesIn(kSessionCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace blackbox
