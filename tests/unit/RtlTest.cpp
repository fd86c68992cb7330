#include <gtest/gtest.h>

#include <fstream>

#include "platform/Rtl.h"

namespace {

namespace fs = std::filesystem;

TEST(FloatToStr, GeneralFormat) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},       {523, "523"},     {-1280, "-1280"},      {0.5, "0.5"},
      {1e20, "1E20"}, {1.5e-7, "1.5E-7"}, {123456789012345, "123456789012345"},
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

TEST_F(FolderTest, StartupCopyWithoutFolderDoesNothing) {
  rtl::CopyStartupFiles(root / "StartUp", root / "appdata");
  EXPECT_FALSE(fs::exists(root / "appdata"));
}

}  // namespace
