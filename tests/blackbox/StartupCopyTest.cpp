// The start-up copy as a user meets it: a copy of the program in a folder of its own, with a
// folder StartUp beside it, started with a chosen environment. Whatever cannot be copied is said
// in one line on stderr, and the magnifier shows its window all the same; a file with holes is
// copied with its holes.
#include <X11/keysym.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "BlackBox.h"

namespace blackbox {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder holding a copy of the program and, beside it, StartUp/a.txt and
// StartUp/sub/b.txt; removed with this object.
class Installation {
 public:
  Installation() {
    std::string pattern = (fs::temp_directory_path() / "lupinara-startup.XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
      return;
    }
    root_ = pattern;
    std::error_code error;
    fs::copy_file(MagnifierBinary(), binary(), error);
    if (error) ADD_FAILURE() << "cannot copy " << MagnifierBinary() << ": " << error.message();
    WriteFile(root_ / "StartUp" / "a.txt", "a");
    WriteFile(root_ / "StartUp" / "sub" / "b.txt", "b");
  }
  ~Installation() {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const fs::path& root() const { return root_; }
  fs::path binary() const { return root_ / "lupinara"; }

  // Every entry below the folder that is not a folder, but for the program, by name.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      if (!entry.is_directory() && entry.path() != binary())
        names.push_back(entry.path().lexically_relative(root_).string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path root_;
};

// The lines of the program's output that are about the start-up copy.
std::vector<std::string> StartupCopyLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream text(output);
  for (std::string line; std::getline(text, line);)
    if (line.find("start-up copy") != std::string::npos) lines.push_back(line);
  return lines;
}

// Waits for the magnifier's window; then ends the program with Ctrl+Alt+X and expects code 0.
void ExpectWindowThenQuit(Screen& screen, Magnifier& magnifier) {
  const bool shown = WaitUntil(
      [&] {
        const auto state = magnifier.FindWindow(screen);
        return state && state->viewable;
      },
      20s);
  ASSERT_TRUE(shown) << "no window" << (magnifier.Running() ? "" : "; lupinara has ended") << "\n"
                     << magnifier.Describe();
  std::optional<int> status;
  {
    HeldKeys chord(screen, {XK_Control_L, XK_Alt_L, XK_x});
    status = magnifier.WaitForExit(10s);
  }
  ASSERT_TRUE(status) << "still running after Ctrl+Alt+X\n" << magnifier.Describe();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << magnifier.Describe();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << magnifier.Describe();
}

struct FailureCase {
  const char* name;
  // Adds to the installation below `root`.
  std::function<void(const fs::path& root)> prepare;
  // HOME and XDG_DATA_HOME below the installation's folder, or nullopt for unset.
  std::optional<const char*> home, dataHome;
  const char* said;                     // the path the line names, below the installation's folder
  const char* reason;                   // and what it says of it
  std::vector<std::string> filesAfter;  // every file below the installation's folder afterwards
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class StartupCopyFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StartupCopyFailure, SaysOneLineAndShowsTheWindow) {
  const FailureCase& c = GetParam();
  Screen* screen = Screen::Open();
  ASSERT_NE(screen, nullptr);
  Installation installation;
  if (c.prepare) c.prepare(installation.root());
  const auto below = [&](std::optional<const char*> name) {
    return name ? std::optional<std::string>((installation.root() / *name).string()) : std::nullopt;
  };
  Magnifier magnifier({{"HOME", below(c.home)}, {"XDG_DATA_HOME", below(c.dataHome)}}, installation.binary());
  ExpectWindowThenQuit(*screen, magnifier);

  const std::vector<std::string> lines = StartupCopyLines(magnifier.Output());
  ASSERT_EQ(lines.size(), 1u) << magnifier.Describe();
  const std::string& line = lines.front();
  EXPECT_TRUE(line.starts_with("lupinara: start-up copy: ")) << line;
  EXPECT_NE(line.find("\"" + (installation.root() / c.said).string() + "\""), std::string::npos) << line;
  EXPECT_NE(line.find(c.reason), std::string::npos) << line;
  EXPECT_EQ(installation.Files(), c.filesAfter);
}

const std::vector<std::string> kOnlyTheSources{"StartUp/a.txt", "StartUp/sub/b.txt"};

const FailureCase kFailureCases[] = {
    {"DataHomeIsAFile",
     [](const fs::path& root) { WriteFile(root / "data", "a file"); },
     "home",
     "data",
     "data",
     "(a file has that name)",
     {"StartUp/a.txt", "StartUp/sub/b.txt", "data"}},
    {"NoHomeAndNoDataHome", nullptr, std::nullopt, std::nullopt, "StartUp", "HOME", kOnlyTheSources},
    // Opening a named pipe for reading would wait for a writer for ever.
    {"NamedPipe",
     [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "StartUp" / "pipe").c_str(), 0644), 0); },
     "home",
     "data",
     "StartUp/pipe",
     "not a file",
     {"StartUp/a.txt", "StartUp/pipe", "StartUp/sub/b.txt", "data/a.txt", "data/sub/b.txt"}},
};

INSTANTIATE_TEST_SUITE_P(, StartupCopyFailure, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A 2 GiB disk image with a few bytes in the middle, made with truncate: the copy has the same
// size and data, and takes no more disk than the original.
TEST(StartupCopy, KeepsTheHolesOfABigFile) {
  constexpr off_t kSize = off_t(2) << 30, kDataAt = kSize / 2 + 4096 * 5 + 123;
  const std::string data = "a few bytes in the middle";
  Screen* screen = Screen::Open();
  ASSERT_NE(screen, nullptr);
  Installation installation;
  const fs::path source = installation.root() / "StartUp" / "big.bin";
  {
    const int file = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_NE(file, -1) << std::strerror(errno);
    ASSERT_EQ(::ftruncate(file, kSize), 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite(file, data.data(), data.size(), kDataAt), ssize_t(data.size()));
    ::close(file);
  }
  struct stat original {};
  ASSERT_EQ(::stat(source.c_str(), &original), 0);
  if (original.st_blocks * 512 > kSize / 2) GTEST_SKIP() << "this file system keeps no holes";

  const fs::path dataHome = installation.root() / "data";
  Magnifier magnifier({{"XDG_DATA_HOME", dataHome.string()}}, installation.binary());
  ExpectWindowThenQuit(*screen, magnifier);
  EXPECT_TRUE(StartupCopyLines(magnifier.Output()).empty()) << magnifier.Describe();

  const fs::path copy = dataHome / "big.bin";
  struct stat copied {};
  ASSERT_EQ(::stat(copy.c_str(), &copied), 0) << "no copy: " << std::strerror(errno) << "\n"
                                              << magnifier.Describe();
  EXPECT_EQ(copied.st_size, kSize);
  EXPECT_LT(copied.st_blocks * 512, 16 << 20) << "the holes were filled";
  const int file = ::open(copy.c_str(), O_RDONLY);
  ASSERT_NE(file, -1) << std::strerror(errno);
  // The data, and the zeros of the holes on either side of it and at both ends.
  const std::pair<off_t, std::string> expected[] = {
      {kDataAt, data},
      {kDataAt - 16, std::string(16, '\0')},
      {kDataAt + off_t(data.size()), std::string(16, '\0')},
      {0, std::string(16, '\0')},
      {kSize - 16, std::string(16, '\0')},
  };
  for (const auto& [at, bytes] : expected) {
    std::string read(bytes.size(), 'x');
    EXPECT_EQ(::pread(file, read.data(), read.size(), at), ssize_t(read.size())) << "at " << at;
    EXPECT_EQ(read, bytes) << "at " << at;
  }
  ::close(file);
  EXPECT_EQ(installation.Files(),
            (std::vector<std::string>{"StartUp/a.txt", "StartUp/big.bin", "StartUp/sub/b.txt", "data/a.txt",
                                      "data/big.bin", "data/sub/b.txt"}));
}

}  // namespace
}  // namespace blackbox
