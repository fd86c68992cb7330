// Started without an X display, or on one it cannot draw on, the magnifier says so in one line and
// fails; it never hangs.
#include <sys/wait.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include "BlackBox.h"

namespace blackbox {
namespace {

struct NoDisplayCase {
  const char* name;
  Magnifier::Environment environment;
};

void PrintTo(const NoDisplayCase& c, std::ostream* out) { *out << c.name; }

class NoDisplay : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, SaysSoInOneLineAndFails) {
  Magnifier magnifier(GetParam().environment);
  const std::optional<int> status = magnifier.WaitForExit(20s);
  ASSERT_TRUE(status) << "still running without a display\n" << magnifier.Describe();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << magnifier.Describe();
  EXPECT_NE(WEXITSTATUS(*status), 0);
  const std::string said = magnifier.Output();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(said.ends_with("\n")) << said;
  std::string lower = said;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_NE(lower.find("display"), std::string::npos) << said;
}

const NoDisplayCase kNoDisplayCases[] = {
    {"Unset", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
    {"WaylandOnly", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-0"}}},
    {"Empty", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", std::nullopt}}},
    // A display that nobody serves: the connection fails at start.
    {"Unreachable", {{"DISPLAY", ":4093"}, {"WAYLAND_DISPLAY", std::nullopt}}},
};

INSTANTIATE_TEST_SUITE_P(, NoDisplay, testing::ValuesIn(kNoDisplayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A display of 256 colours (run-under-xvfb.sh --size 1024x768x8) has no TrueColor visual: the
// magnifier can neither read the screen's colours nor draw its own, so nothing of it may appear.
TEST(ColourMappedDisplay, SaysSoInOneLineAndEndsWithoutAWindow) {
  const xclient::UniqueDisplay display(XOpenDisplay(nullptr));
  ASSERT_TRUE(display) << "no X display; run under tests/x11/run-under-xvfb.sh --size 1024x768x8";
  const Window root = DefaultRootWindow(display.get());
  ASSERT_EQ(DefaultDepth(display.get(), DefaultScreen(display.get())), 8) << "not a display of 256 colours";
  // Every window mapped on the screen from here on is told to us.
  XSelectInput(display.get(), root, SubstructureNotifyMask);
  XSync(display.get(), False);

  Magnifier magnifier;
  const std::optional<int> status = magnifier.WaitForExit(20s);
  ASSERT_TRUE(status) << "still running on a display of 256 colours\n" << magnifier.Describe();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << magnifier.Describe();
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  const std::string said = magnifier.Output();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_TRUE(said.starts_with("lupinara: ")) << said;
  EXPECT_NE(said.find("TrueColor"), std::string::npos) << said;

  XSync(display.get(), False);
  std::vector<Window> mapped;
  while (XPending(display.get())) {
    XEvent event;
    XNextEvent(display.get(), &event);
    if (event.type == MapNotify) mapped.push_back(event.xmap.window);
  }
  EXPECT_TRUE(mapped.empty()) << mapped.size() << " windows were mapped";
}

}  // namespace
}  // namespace blackbox
