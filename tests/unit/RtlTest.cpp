#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "OrdinaryUser.h"
#include "SystemFiles.h"
#include "backend/Backend.h"
#include "framework/Framework.h"
#include "rtl/Rtl.h"

namespace {

namespace fs = std::filesystem;

TEST(FloatToStr, GeneralFormat) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {523, "523"},
      {-1280, "-1280"},
      {0.5, "0.5"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {123456789012345, "123456789012345"},
      {-0.0, "-0"},
      {999999999999999, "999999999999999"},
      {-999999999999999, "-999999999999999"},
      {1e15, "1E15"},
      {-1e15, "-1E15"},
      {1.0000000000000002, "1"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(rtl::FloatToStr(value), text);
}

TEST(MemoryStream, WritesReadsAndRewinds) {
  rtl::TMemoryStream stream;
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  stream.Write(bytes);
  EXPECT_EQ(stream.Position(), 4u);
  EXPECT_TRUE(stream.Read(2).empty());
  stream.Position = 1;
  const auto read = stream.Read(10);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0], 2);
  stream.Position = 99;
  EXPECT_EQ(stream.Position(), 4u);
}

class FolderTest : public testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name has a '/', which would leave a folder of its own behind.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    root =
        fs::temp_directory_path() /
        ("lupinara-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  static void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
  }
  static bool SameContent(const fs::path& one, const fs::path& other) {
    std::ifstream a(one, std::ios::binary), b(other, std::ios::binary);
    std::vector<char> left(1 << 20), right(1 << 20);
    while (a && b) {
      a.read(left.data(), std::streamsize(left.size()));
      b.read(right.data(), std::streamsize(right.size()));
      if (a.gcount() != b.gcount() || !std::equal(left.begin(), left.begin() + a.gcount(), right.begin()))
        return false;
    }
    return a.eof() && b.eof();
  }
  // The permission bits, as a number that prints readably.
  static int Mode(const fs::path& path) {
    return static_cast<int>(fs::status(path).permissions() & fs::perms::all);
  }
  // Every file below `folder`, as relative paths.
  static std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), folder).generic_string());
    std::sort(files.begin(), files.end());
    return files;
  }

  fs::path root;
};

TEST_F(FolderTest, WriteFileAtomicallyReplacesWholeAndLeavesNoTemporary) {
  const fs::path file = root / "out.png";
  const std::vector<std::uint8_t> first{'o', 'l', 'd'}, second{'n', 'e', 'w', '!'};
  rtl::WriteFileAtomically(SystemFiles(), file, first);
  rtl::WriteFileAtomically(SystemFiles(), file, second);
  EXPECT_EQ(Read(file), "new!");
  EXPECT_EQ(Files(root), std::vector<std::string>{"out.png"});
}

TEST_F(FolderTest, WriteFileAtomicallyNamesTheFileAndTheReason) {
  const fs::path file = root / "missing-folder" / "out.png";
  try {
    rtl::WriteFileAtomically(SystemFiles(), file, std::vector<std::uint8_t>{1});
    FAIL() << "no error";
  } catch (const rtl::Exception& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  }
  EXPECT_TRUE(Files(root).empty());
}

TEST_F(FolderTest, WriteFileAtomicallyKeepsThePermissionBits) {
  const fs::path file = root / "out.png";
  // 0666 is more than the usual umask lets a new file have.
  for (const int mode : {0600, 0640, 0666, 0750}) {
    SCOPED_TRACE(mode);
    fs::remove(file);
    Write(file, "old");
    fs::permissions(file, fs::perms(mode));
    rtl::WriteFileAtomically(SystemFiles(), file, std::vector<std::uint8_t>{'n', 'e', 'w'});
    EXPECT_EQ(Read(file), "new");
    EXPECT_EQ(Mode(file), mode);
  }
}

TEST_F(FolderTest, WriteFileAtomicallyKeepsAFileItMayNotWrite) {
  const std::pair<const char*, int> cases[] = {
      {"read-only.png", 0444},
      // The owner's bits apply to the owner, although the group may write.
      {"group-writable.png", 0464},
  };
  for (const auto& [name, mode] : cases) {
    Write(root / name, "kept");
    fs::permissions(root / name, fs::perms(mode));
  }
  AsOrdinaryUser(root, [&] {
    for (const auto& [name, mode] : cases) {
      const fs::path file = root / name;
      SCOPED_TRACE(name);
      try {
        rtl::WriteFileAtomically(SystemFiles(), file, std::vector<std::uint8_t>{'n', 'e', 'w'});
        ADD_FAILURE() << "replaced";
      } catch (const rtl::Exception& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("\"" + file.string() + "\": the file is read-only"), std::string::npos)
            << message;
      }
      EXPECT_EQ(Read(file), "kept");
      EXPECT_EQ(Mode(file), mode);
    }
    EXPECT_EQ(Files(root), (std::vector<std::string>{"group-writable.png", "read-only.png"}));
  });
}

TEST_F(FolderTest, StartupCopyRecursesAndNeverOverwrites) {
  const fs::path from = root / "StartUp", to = root / "appdata";
  Write(from / "a.txt", "new a");
  Write(from / "sub" / "b.txt", "new b");
  Write(from / "sub" / "deeper" / "c.txt", "new c");
  Write(to / "a.txt", "kept a");

  rtl::CopyStartupFiles(SystemFiles(), from, to);

  EXPECT_EQ(Files(to), (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/deeper/c.txt"}));
  EXPECT_EQ(Read(to / "a.txt"), "kept a");
  EXPECT_EQ(Read(to / "sub" / "b.txt"), "new b");
  EXPECT_EQ(Read(to / "sub" / "deeper" / "c.txt"), "new c");
}

TEST_F(FolderTest, StartupCopySkipsAFolderItCannotMake) {
  const fs::path from = root / "StartUp", to = root / "appdata";
  Write(from / "sub" / "b.txt", "b");
  Write(from / "c.txt", "c");
  Write(to / "sub", "a file where the folder would go");
  rtl::CopyStartupFiles(SystemFiles(), from, to);
  EXPECT_EQ(Files(to), (std::vector<std::string>{"c.txt", "sub"}));
}

// A linked folder is not entered (a loop would never end; a folder elsewhere is not ours to
// copy), a linked file is copied as the file it points to, a link that leads nowhere is left out;
// each left-out link is one line on stderr.
TEST_F(FolderTest, StartupCopyFollowsLinksToFilesOnly) {
  const fs::path from = root / "StartUp", to = root / "appdata", outside = root / "outside";
  Write(from / "a.txt", "a");
  Write(from / "sub" / "b.txt", "b");
  Write(outside / "big.txt", "not ours");
  Write(outside / "linked.txt", "linked");
  fs::create_directory_symlink(".", from / "self");
  fs::create_directory_symlink(outside, from / "sub" / "outside");
  fs::create_symlink(outside / "linked.txt", from / "linked.txt");
  fs::create_symlink(from / "nowhere", from / "dangling");

  testing::internal::CaptureStderr();
  rtl::CopyStartupFiles(SystemFiles(), from, to);
  std::istringstream lines(testing::internal::GetCapturedStderr());

  EXPECT_EQ(Files(to), (std::vector<std::string>{"a.txt", "linked.txt", "sub/b.txt"}));
  EXPECT_FALSE(fs::is_symlink(to / "linked.txt"));
  EXPECT_EQ(Read(to / "linked.txt"), "linked");
  std::vector<std::string> skipped;
  for (std::string line; std::getline(lines, line);) skipped.push_back(line);
  std::sort(skipped.begin(), skipped.end());
  ASSERT_EQ(skipped.size(), 3u);
  const std::pair<fs::path, const char*> expected[] = {
      {from / "dangling", "nowhere"}, {from / "self", "folder"}, {from / "sub" / "outside", "folder"}};
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    EXPECT_NE(skipped[i].find("\"" + expected[i].first.string() + "\""), std::string::npos) << skipped[i];
    EXPECT_NE(skipped[i].find(expected[i].second), std::string::npos) << skipped[i];
  }
}

// What a copy ended half-way left behind is removed before copying, in the folders the copy
// walks; nothing else is touched.
TEST_F(FolderTest, StartupCopyRemovesItsPartialCopiesOnly) {
  const fs::path from = root / "StartUp", to = root / "appdata";
  Write(from / "a.txt", "a");
  Write(from / "sub" / "b.txt", "b");
  Write(to / ".a.txt.0123456789abcdef.lupinara-partial", "half of a");
  Write(to / "sub" / ".b.txt.fedcba9876543210.lupinara-partial", "half of b");
  Write(to / ".notes.txt.0123456789abcdef.tmp", "someone else's");
  Write(to / "notes.lupinara-partial", "the user's");
  Write(to / "elsewhere" / ".c.txt.0123456789abcdef.lupinara-partial", "not walked");

  rtl::CopyStartupFiles(SystemFiles(), from, to);

  EXPECT_EQ(Files(to), (std::vector<std::string>{".notes.txt.0123456789abcdef.tmp", "a.txt",
                                                 "elsewhere/.c.txt.0123456789abcdef.lupinara-partial",
                                                 "notes.lupinara-partial", "sub/b.txt"}));
}

TEST_F(FolderTest, StartupCopyWithoutFolderDoesNothing) {
  rtl::CopyStartupFiles(SystemFiles(), root / "StartUp", root / "appdata");
  EXPECT_FALSE(fs::exists(root / "appdata"));
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets environment variables (a value) or removes them (nullopt) for the life of this object.
class EnvironmentChange {
 public:
  explicit EnvironmentChange(const std::map<std::string, std::optional<std::string>>& changes) {
    for (const auto& [name, value] : changes) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      Set(name, value);
    }
  }
  ~EnvironmentChange() {
    for (const auto& [name, value] : saved_) Set(name, value);
  }
  EnvironmentChange(const EnvironmentChange&) = delete;
  EnvironmentChange& operator=(const EnvironmentChange&) = delete;

 private:
  static void Set(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Runs `checks` in a child process in which `folder` is mounted read-only: a bind mount in a mount
// namespace of its own, which root's power to write any file does not pass. Without root, the
// folder's permissions refuse the writes instead. The child prints its own failures.
void WithReadOnlyFolder(const fs::path& folder, const std::function<void()>& checks) {
  if (::geteuid() != 0) {
    fs::permissions(folder, fs::perms(0555));
    checks();
    fs::permissions(folder, fs::perms::owner_all);
    return;
  }
  InChildProcess(
      "on the read-only folder",
      [&] {
        return ::unshare(CLONE_NEWNS) == 0 &&
               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
               ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      },
      checks);
}

// The start-up copy as the program makes it at start, into the application-data folder that the
// environment names.
void CopyIntoApplicationData(const fs::path& from) {
  rtl::CopyStartupFiles(SystemFiles(), from, framework::Application.Platform().ApplicationDataFolder());
}

// Every start-up copy failure is one line on stderr that names the folder or file and gives the
// system's reason; whatever can still be copied is.
struct StartupFailureCase {
  const char* name;
  // Makes the fixture below `root` (which holds StartUp/a.txt and StartUp/sub/b.txt already).
  std::function<void(const fs::path& root)> prepare;
  // HOME and XDG_DATA_HOME below `root`, or nullopt for unset.
  std::optional<const char*> home, dataHome;
  enum class Run { AsIs, WithHomeReadOnly, WithDataReadOnly, AsOrdinaryUser } run = Run::AsIs;
  const char* said;                     // the path the line names, below `root`
  std::vector<const char*> reasons;     // one of them is in the line
  std::vector<std::string> filesAfter;  // every file below `root` afterwards
};

void PrintTo(const StartupFailureCase& c, std::ostream* out) { *out << c.name; }

class StartupFailure : public FolderTest, public testing::WithParamInterface<StartupFailureCase> {};

TEST_P(StartupFailure, SaysOneLineAndCopiesTheRest) {
  const StartupFailureCase& c = GetParam();
  Write(root / "StartUp" / "a.txt", "a");
  Write(root / "StartUp" / "sub" / "b.txt", "b");
  if (c.prepare) c.prepare(root);
  const auto below = [&](std::optional<const char*> name) {
    return name ? std::optional<std::string>((root / *name).string()) : std::nullopt;
  };
  const EnvironmentChange environment({{"HOME", below(c.home)}, {"XDG_DATA_HOME", below(c.dataHome)}});

  const auto copyAndCheck = [&] {
    testing::internal::CaptureStderr();
    CopyIntoApplicationData(root / "StartUp");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("\"" + (root / c.said).string() + "\""), std::string::npos) << said;
    EXPECT_TRUE(std::any_of(c.reasons.begin(), c.reasons.end(), [&](const char* reason) {
      return said.find(reason) != std::string::npos;
    })) << said;
  };
  switch (c.run) {
    case StartupFailureCase::Run::AsIs:
      copyAndCheck();
      break;
    case StartupFailureCase::Run::WithHomeReadOnly:
      WithReadOnlyFolder(root / "home", copyAndCheck);
      break;
    case StartupFailureCase::Run::WithDataReadOnly:
      WithReadOnlyFolder(root / "data", copyAndCheck);
      break;
    case StartupFailureCase::Run::AsOrdinaryUser:
      AsOrdinaryUser(root, copyAndCheck);
      break;
  }
  EXPECT_EQ(Files(root), c.filesAfter);
}

const std::vector<std::string> kOnlyTheSources{"StartUp/a.txt", "StartUp/sub/b.txt"};

// One case a line or two, as a table reads.
// clang-format off
const StartupFailureCase kStartupFailureCases[] = {
    {"HomeUnset", nullptr, std::nullopt, std::nullopt, StartupFailureCase::Run::AsIs, "StartUp",
     {"HOME"}, kOnlyTheSources},
    {"HomeIsAFile", [](const fs::path& root) { WriteFile(root / "home", "a file"); }, "home", std::nullopt,
     StartupFailureCase::Run::AsIs, "home", {"File exists (a file has that name)"},
     {"StartUp/a.txt", "StartUp/sub/b.txt", "home"}},
    {"HomeReadOnly", [](const fs::path& root) { fs::create_directory(root / "home"); }, "home", std::nullopt,
     StartupFailureCase::Run::WithHomeReadOnly, "home/.local", {"Read-only file system", "Permission denied"},
     kOnlyTheSources},
    {"DataHomeIsAFile", [](const fs::path& root) { WriteFile(root / "data", "a file"); }, "home", "data",
     StartupFailureCase::Run::AsIs, "data", {"File exists (a file has that name)"},
     {"StartUp/a.txt", "StartUp/sub/b.txt", "data"}},
    {"DataHomeReadOnly", [](const fs::path& root) { fs::create_directory(root / "data"); }, "home", "data",
     StartupFailureCase::Run::WithDataReadOnly, "data", {"Read-only file system", "Permission denied"},
     kOnlyTheSources},
    // Its sub-folders would meet the same refusal: said once.
    {"DataHomeReadOnlyForFolders",
     [](const fs::path& root) {
       fs::create_directory(root / "data");
       fs::remove(root / "StartUp" / "a.txt");
       WriteFile(root / "StartUp" / "sub2" / "c.txt", "c");
     },
     "home", "data", StartupFailureCase::Run::WithDataReadOnly, "data",
     {"Read-only file system", "Permission denied"}, {"StartUp/sub/b.txt", "StartUp/sub2/c.txt"}},
    {"SubFolderTakenByAFile", [](const fs::path& root) { WriteFile(root / "data" / "sub", "a file"); },
     "home", "data", StartupFailureCase::Run::AsIs, "data/sub", {"File exists"},
     {"StartUp/a.txt", "StartUp/sub/b.txt", "data/a.txt", "data/sub"}},
    {"UnreadableFile",
     [](const fs::path& root) {
       WriteFile(root / "StartUp" / "secret.txt", "secret");
       fs::permissions(root / "StartUp" / "secret.txt", fs::perms::none);
     },
     "home", "data", StartupFailureCase::Run::AsOrdinaryUser, "StartUp/secret.txt", {"Permission denied"},
     {"StartUp/a.txt", "StartUp/secret.txt", "StartUp/sub/b.txt", "data/a.txt", "data/sub/b.txt"}},
    {"UnreadableSubFolder",
     [](const fs::path& root) {
       WriteFile(root / "StartUp" / "locked" / "c.txt", "c");
       fs::permissions(root / "StartUp" / "locked", fs::perms::none);
     },
     "home", "data", StartupFailureCase::Run::AsOrdinaryUser, "StartUp/locked", {"Permission denied"},
     {"StartUp/a.txt", "StartUp/locked/c.txt", "StartUp/sub/b.txt", "data/a.txt", "data/sub/b.txt"}},
    // Reading a named pipe would wait for a writer for ever.
    {"NamedPipe",
     [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "StartUp" / "pipe").c_str(), 0644), 0); },
     "home", "data", StartupFailureCase::Run::AsIs, "StartUp/pipe", {"not a file"},
     {"StartUp/a.txt", "StartUp/sub/b.txt", "data/a.txt", "data/sub/b.txt"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(, StartupFailure, testing::ValuesIn(kStartupFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file with holes (a disk image, a preallocated database) is copied with its holes: the copy
// takes no more disk than the original, and no longer to write than its data.
TEST_F(FolderTest, StartupCopyKeepsHoles) {
  constexpr off_t kSize = 64 << 20;
  const std::string data = "some data between the holes";
  const std::vector<std::vector<off_t>> dataAt = {
      {kSize / 2},                      // a hole on either side
      {0, kSize - off_t(data.size())},  // data at both ends, one hole between
      {},                               // nothing but a hole
      {4096 * 3 + 17, kSize / 3, kSize / 2 + 1},
  };
  for (std::size_t i = 0; i < dataAt.size(); ++i) {
    SCOPED_TRACE(i);
    const fs::path from = root / ("StartUp" + std::to_string(i)), to = root / ("appdata" + std::to_string(i));
    fs::create_directories(from);
    const fs::path source = from / "disk.img";
    {
      const int file = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_NE(file, -1);
      ASSERT_EQ(::ftruncate(file, kSize), 0);
      for (const off_t at : dataAt[i])
        ASSERT_EQ(::pwrite(file, data.data(), data.size(), at), ssize_t(data.size()));
      ::close(file);
    }
    struct stat original {};
    ASSERT_EQ(::stat(source.c_str(), &original), 0);
    if (original.st_blocks * 512 > kSize / 2) GTEST_SKIP() << "this file system keeps no holes";

    rtl::CopyStartupFiles(SystemFiles(), from, to);

    struct stat copy {};
    ASSERT_EQ(::stat((to / "disk.img").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_size, kSize);
    EXPECT_LE(copy.st_blocks * 512, 1 << 20) << "the holes were filled";
    EXPECT_TRUE(SameContent(to / "disk.img", source)) << "the content differs";
  }
}

}  // namespace
