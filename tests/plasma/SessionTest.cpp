// How the magnifier starts and ends in a KWin session: refused where KWin does not let it copy
// the screen, or offers no copy; let in by a desktop entry that KWin trusts; ended with one line
// when KWin goes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include <cstdlib>
#include <fstream>

#include "PlasmaFixture.h"

namespace plasma_test {
namespace {

using namespace blackbox;

// The lines of `text` that say something.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// --- Refusals -----------------------------------------------------------------------------------

struct RefusalCase {
  const char* name;
  bool screenCopyOffered;  // the case runs only where KWin does (not) offer ScreenShot2
  const char* says;        // the start of the one line on stderr, after the program's name
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

const RefusalCase kRefusals[] = {
    // KWin started without KWIN_SCREENSHOT_NO_PERMISSION_CHECKS, no desktop entry for the program.
    {"Unauthorised", true, "Cannot read the screen: KWin lets only the programs it trusts copy the screen"},
    // KWin 6 composing without OpenGL.
    {"NoScreenCopy", false, "Cannot read the screen: this KWin offers no screen copy"},
};

class Refusal : public PlasmaTest, public testing::WithParamInterface<RefusalCase> {
 protected:
  Refusal() : PlasmaTest(false) {}
};

// One line on stderr, a dialog that says it too, and once it is closed, exit status 1.
TEST_P(Refusal, OneLineADialogAndExitStatusOne) {
  const RefusalCase& c = GetParam();
  if (kwin().HasScreenShot2() != c.screenCopyOffered)
    GTEST_SKIP() << "this KWin " << (c.screenCopyOffered ? "offers no" : "offers")
                 << " org.kde.KWin.ScreenShot2";
  Start({300, 200});
  std::optional<WindowInfo> dialog;
  ASSERT_TRUE(WaitUntil([&] {
    dialog = FindWindow(kDialogCaption);
    return dialog.has_value() || !magnifier().Running();
  })) << "no dialog\n"
      << Describe();
  ASSERT_TRUE(dialog) << "ended without a dialog\n" << Describe();
  EXPECT_FALSE(FindWindow(kLensCaption)) << "the lens was shown";
  const std::vector<std::string> lines = Lines(magnifier().Output());
  ASSERT_EQ(lines.size(), 1u) << Describe();
  EXPECT_EQ(lines[0].rfind(std::string("lupinara: ") + c.says, 0), 0u) << lines[0];

  ASSERT_TRUE(WaitUntil([&] {
    dialog = FindWindow(kDialogCaption);
    return dialog && dialog->active;
  })) << "the dialog has not the keyboard\n"
      << Describe();
  input().Chord({KEY_ENTER});
  const std::optional<int> status = magnifier().WaitForExit(10s);
  ASSERT_TRUE(status) << "still running after the dialog was closed\n" << Describe();
  ASSERT_TRUE(WIFEXITED(*status)) << Describe();
  EXPECT_EQ(WEXITSTATUS(*status), 1) << Describe();
}

INSTANTIATE_TEST_SUITE_P(, Refusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The desktop entry --------------------------------------------------------------------------

// The way in that an installed program has: KWin started without the permission variable, a
// desktop entry of the user's naming the binary by its full path and the screen copy as an
// interface it may use. The test gives itself one too, to read the lens back.
class DesktopEntry : public PlasmaTest {
 protected:
  DesktopEntry() : PlasmaTest(false) {}

  void SetUp() override {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data && *data) << "no XDG_DATA_HOME shared with KWin; run under run-under-kwin.sh";
    const std::filesystem::path applications = std::filesystem::path(data) / "applications";
    std::filesystem::create_directories(applications);
    WriteEntry(applications / "lupinara.desktop", "Lupinara", MagnifierBinary());
    WriteEntry(applications / "lupinara-plasma-test.desktop", "Lupinara's Plasma tests",
               std::filesystem::read_symlink("/proc/self/exe"));
    PlasmaTest::SetUp();
    SKIP_WITHOUT_SCREEN_COPY();
    ASSERT_NO_THROW(kwin().CaptureArea(QRect(0, 0, 1, 1)))
        << "KWin does not let the test copy the screen through its desktop entry";
    pattern_ = std::make_unique<PatternDesktop>(kwin(), screen());
  }
  void TearDown() override {
    PlasmaTest::TearDown();
    pattern_.reset();
  }

  static void WriteEntry(const std::filesystem::path& file, const char* name,
                         const std::filesystem::path& exec) {
    std::ofstream entry(file);
    entry << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec.string()
          << "\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n";
  }

  std::unique_ptr<PatternDesktop> pattern_;
};

TEST_F(DesktopEntry, LetsTheMagnifierReadTheScreen) {
  const Point pointer{600, 400};
  Start(pointer);
  ASSERT_TRUE(WaitForMagnifierAt(pointer));
  const Point moved{347, 233};
  input().MovePointer(moved.x, moved.y);
  EXPECT_TRUE(WaitForMagnifierAt(moved));
}

// --- KWin gone ----------------------------------------------------------------------------------

class KWinKilled : public PlasmaTest {
 protected:
  KWinKilled() : PlasmaTest(false) {}
};

TEST_F(KWinKilled, OneLineAndExitStatusOneWithinAFewSeconds) {
  SKIP_WITHOUT_SCREEN_COPY();
  const char* kwinPid = std::getenv("RUN_UNDER_KWIN_PID");
  ASSERT_TRUE(kwinPid && std::atoi(kwinPid) > 0) << "no RUN_UNDER_KWIN_PID; run under run-under-kwin.sh";
  const Point pointer{300, 200};
  Start(pointer);
  ASSERT_TRUE(WaitForLensAt(pointer));
  const std::string before = magnifier().Output();
  ASSERT_EQ(::kill(std::atoi(kwinPid), SIGKILL), 0);
  const std::optional<int> status = magnifier().WaitForExit(5s);
  ASSERT_TRUE(status) << "still running 5 s after KWin was killed\n" << magnifier().Describe();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n"
                                  << magnifier().Describe();
  EXPECT_EQ(WEXITSTATUS(*status), 1) << magnifier().Describe();
  const std::vector<std::string> said = Lines(magnifier().Output().substr(before.size()));
  ASSERT_EQ(said.size(), 1u) << magnifier().Describe();
  EXPECT_NE(said[0].find("lost the connection to KWin"), std::string::npos) << said[0];
}

}  // namespace
}  // namespace plasma_test
