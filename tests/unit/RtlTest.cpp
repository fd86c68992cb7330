#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "OrdinaryUser.h"
#include "platform/Rtl.h"

namespace {

namespace fs = std::filesystem;

TEST(FloatToStr, GeneralFormat) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},       {523, "523"},     {-1280, "-1280"},      {0.5, "0.5"},
      {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {123456789012345, "123456789012345"},
      {-0.0, "-0"},   {999999999999999, "999999999999999"}, {-999999999999999, "-999999999999999"},
      {1e15, "1E15"}, {-1e15, "-1E15"}, {1.0000000000000002, "1"},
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
    root = fs::temp_directory_path() / ("lupinara-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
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
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The permission bits, as a number that prints readably.
  static int Mode(const fs::path& path) { return static_cast<int>(fs::status(path).permissions() & fs::perms::all); }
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
  rtl::WriteFileAtomically(file, first);
  rtl::WriteFileAtomically(file, second);
  EXPECT_EQ(Read(file), "new!");
  EXPECT_EQ(Files(root), std::vector<std::string>{"out.png"});
}

TEST_F(FolderTest, WriteFileAtomicallyNamesTheFileAndTheReason) {
  const fs::path file = root / "missing-folder" / "out.png";
  try {
    rtl::WriteFileAtomically(file, std::vector<std::uint8_t>{1});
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
    rtl::WriteFileAtomically(file, std::vector<std::uint8_t>{'n', 'e', 'w'});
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
        rtl::WriteFileAtomically(file, std::vector<std::uint8_t>{'n', 'e', 'w'});
        ADD_FAILURE() << "replaced";
      } catch (const rtl::Exception& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("\"" + file.string() + "\": the file is read-only"), std::string::npos) << message;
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

  rtl::CopyStartupFiles(from, to);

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
  rtl::CopyStartupFiles(from, to);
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
  rtl::CopyStartupFiles(from, to);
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

  rtl::CopyStartupFiles(from, to);

  EXPECT_EQ(Files(to), (std::vector<std::string>{".notes.txt.0123456789abcdef.tmp", "a.txt",
                                                 "elsewhere/.c.txt.0123456789abcdef.lupinara-partial",
                                                 "notes.lupinara-partial", "sub/b.txt"}));
}

TEST_F(FolderTest, StartupCopyWithoutFolderDoesNothing) {
  rtl::CopyStartupFiles(root / "StartUp", root / "appdata");
  EXPECT_FALSE(fs::exists(root / "appdata"));
}

}  // namespace
