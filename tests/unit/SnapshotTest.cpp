/*
 * Presses Button1 and checks the two image files it writes, the errors it reports and the picture
 * left in the viewer. The files have relative names, so SetUp makes a fresh folder the current one
 * and TearDown goes back before deleting it. ExpectFilesShow reads both files back and compares
 * them pixel by pixel with the function that paints the desktop. Failures are provoked by a folder
 * standing under a file's name, or by file permissions. Errors() adds up over a test, so the count
 * after a later press includes earlier ones.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "MagnifierFixture.h"
#include "OrdinaryUser.h"

namespace {

namespace fs = std::filesystem;

// Listed in sorted order, as FilesHere returns them. The second file holds BMP data although its
// name ends in .png; ExpectFilesShow checks for the BM mark.
constexpr const char* kPngFile = "pf24bitFMXBITMAP.png";
constexpr const char* kBmpFile = "pf24bitVCLBITMAP.png";

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Reads a little-endian number by starting at its highest byte: C8 00 00 00 gives 200. There is no
// bounds check, so the caller asserts the length first.
std::uint32_t LE(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

class SnapshotTest : public MagnifierFixture {
 protected:
  void SetUp() override {
    MagnifierFixture::SetUp();
    previous = fs::current_path();
    // The process id keeps test processes running at the same time out of each other's folder;
    // remove_all clears what an earlier process with the same id left.
    folder = fs::temp_directory_path() / ("lupinara-snapshot-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    screen->cursor = {1500, 900};  // far from the snapshot's block
  }
  void TearDown() override {
    fs::current_path(previous);
    fs::remove_all(folder);
    MagnifierFixture::TearDown();
  }

  std::vector<std::string> FilesHere() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
      files.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before tests compare whole
    // lists.
    std::sort(files.begin(), files.end());
    return files;
  }

  // Both files hold the desktop's 200 × 100 block at (400, 300) as `pixel` paints it.
  void ExpectFilesShow(const std::function<std::uint32_t(int, int)>& pixel) {
    const std::vector<std::uint8_t> png = ReadBytes(kPngFile);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_GE(png.size(), 8u);
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
    const framework::Image decoded = framework::Application.Platform().DecodeImage(png);
    ASSERT_EQ(decoded.width, 200);
    ASSERT_EQ(decoded.height, 100);

    const std::vector<std::uint8_t> bmp = ReadBytes(kBmpFile);
    // A 54-byte header, then 100 rows of 200 × 3 = 600 bytes. 600 is a multiple of four, so the
    // rows need no padding.
    ASSERT_EQ(bmp.size(), 54u + 100 * 600);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(LE(bmp, 18, 4), 200u);
    EXPECT_EQ(LE(bmp, 22, 4), 100u);
    EXPECT_EQ(LE(bmp, 28, 2), 24u);

    int mismatches = 0;
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 200; ++x) {
        // The painting function must leave the top byte zero, since both values compared with it
        // carry no alpha.
        const std::uint32_t expected = pixel(400 + x, 300 + y);
        const std::uint32_t fromPng = decoded.pixels[static_cast<std::size_t>(y) * 200 + x] & 0xFFFFFF;
        // BMP rows run from the bottom up: y = 0 starts at 54 + 99 × 600 = 59454. The bytes of a
        // pixel are blue, green, red.
        const std::size_t at = 54 + static_cast<std::size_t>(99 - y) * 600 + 3 * x;
        const std::uint32_t fromBmp =
            std::uint32_t{bmp[at + 2]} << 16 | std::uint32_t{bmp[at + 1]} << 8 | bmp[at];
        if ((fromPng != expected || fromBmp != expected) && ++mismatches <= 3)
          ADD_FAILURE() << "(" << x << ", " << y << "): png " << std::hex << fromPng << ", bmp " << fromBmp
                        << ", desktop " << expected;
      }
    }
  }

  fs::path previous, folder;
};

TEST_F(SnapshotTest, WritesBothFilesAndShowsTheSnapshot) {
  Form1->Button1->Click();
  ASSERT_TRUE(Errors().empty()) << Errors().front();
  EXPECT_EQ(FilesHere(), (std::vector<std::string>{kPngFile, kBmpFile}));
  ExpectFilesShow(MemoryDesktop::Pattern);
  ASSERT_EQ(Form1->ImageViewer1->Bitmap->Height(), 100);
  EXPECT_EQ(Shown(0, 0), MemoryDesktop::Pattern(400, 300));
  EXPECT_EQ(Shown(199, 99), MemoryDesktop::Pattern(599, 399));
  // Until the next tick replaces it.
  Tick();
  EXPECT_EQ(Form1->ImageViewer1->Bitmap->Height(), 50);
}

TEST_F(SnapshotTest, SecondPressReplacesBoth) {
  Form1->Button1->Click();
  // Swapping the coordinates and flipping the top bit of each channel gives a different picture,
  // so files left from the first press would not match.
  const auto other = [](int x, int y) { return MemoryDesktop::Pattern(y, x) ^ 0x808080u; };
  screen->pixel = other;
  Form1->Button1->Click();
  ASSERT_TRUE(Errors().empty()) << Errors().front();
  ExpectFilesShow(other);
  EXPECT_EQ(FilesHere().size(), 2u);
}

TEST_F(SnapshotTest, OnAScreenSmallerThanTheBlockTheRestIsWhite) {
  // The block starts at (400, 300), so only its left 100 columns and top 50 rows are on this
  // screen.
  screen->width = 500;
  screen->height = 350;
  Form1->Button1->Click();
  ExpectFilesShow(
      [&](int x, int y) { return screen->OnScreen(x, y) ? MemoryDesktop::Pattern(x, y) : 0xFFFFFFu; });
}

TEST_F(SnapshotTest, FailureOnTheFirstFileNamesItAndWritesNothingElse) {
  // Gives the viewer a 50-row block first, so that a failed press can be seen to leave it alone.
  Tick();
  const std::uint32_t before = Shown(40, 20);
  // A folder in the way of the first file makes its final rename fail, also for root.
  fs::create_directory(kPngFile);
  Form1->Button1->Click();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find(kPngFile), std::string::npos) << Errors()[0];
  EXPECT_EQ(FilesHere(), std::vector<std::string>{kPngFile});  // the folder only: no temporary file
  EXPECT_TRUE(fs::is_directory(kPngFile));
  EXPECT_EQ(Form1->ImageViewer1->Bitmap->Height(), 50);
  EXPECT_EQ(Shown(40, 20), before);
  // The magnifier goes on.
  screen->cursor = {100, 100};
  Tick();
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Shown(40, 20), MemoryDesktop::Pattern(100, 100));
}

TEST_F(SnapshotTest, FailureOnTheSecondFileKeepsTheFirst) {
  fs::create_directory(kBmpFile);
  Form1->Button1->Click();
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_NE(Errors()[0].find(kBmpFile), std::string::npos) << Errors()[0];
  EXPECT_EQ(FilesHere(), (std::vector<std::string>{kPngFile, kBmpFile}));
  EXPECT_TRUE(fs::is_regular_file(kPngFile));
}

// The files keep what the user set on them: a read-only one stays as it is, and the error dialog
// names it; a writable one keeps its permission bits.
TEST_F(SnapshotTest, ReadOnlyFileIsKeptAndNamedWritableOneKeepsItsMode) {
  std::ofstream(kPngFile) << "the user's";
  fs::permissions(kPngFile, fs::perms(0444));
  std::ofstream(kBmpFile) << "private";
  fs::permissions(kBmpFile, fs::perms(0600));
  // Root may write to a 0444 file, so the refusal shows only under an ordinary user.
  AsOrdinaryUser(folder, [&] {
    Form1->Button1->Click();
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find(std::string(kPngFile) + "\": the file is read-only"), std::string::npos)
        << Errors()[0];
    const std::vector<std::uint8_t> kept = ReadBytes(kPngFile);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's");
    EXPECT_EQ(FilesHere(), (std::vector<std::string>{kPngFile, kBmpFile}));

    fs::permissions(kPngFile, fs::perms(0644));
    Form1->Button1->Click();
    // Still the one error from the first press: the second added none.
    ASSERT_EQ(Errors().size(), 1u) << Errors().back();
    ExpectFilesShow(MemoryDesktop::Pattern);
    EXPECT_EQ(fs::status(kPngFile).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(fs::status(kBmpFile).permissions() & fs::perms::all, fs::perms(0600));
  });
}

}  // namespace
