// Started without an X display, the magnifier says so in one line and fails; it never hangs.
#include <sys/wait.h>

#include <algorithm>

#include "BlackBox.h"
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace blackbox
