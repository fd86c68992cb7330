// The hidden snapshot button reached from the keyboard: with the magnifier's window active, Tab
// gives the focus to the button and Space presses it; two files appear in the working folder.
#include <QImage>
#include <X11/keysym.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>

#include "Fixture.h"

namespace blackbox {
namespace {

constexpr Point kSnapshotAt{400, 300};
constexpr int kSnapshotWidth = 200, kSnapshotHeight = 100;
const char* const kPngFile = "pf24bitFMXBITMAP.png";
const char* const kBmpFile = "pf24bitVCLBITMAP.png";

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

// Compares a picture of the snapshot's size, given pixel by pixel, with the pattern at (400, 300).
template <class PixelAt>
testing::AssertionResult ShowsThePattern(PixelAt pixelAt) {
  int wrong = 0;
  std::string first;
  for (int y = 0; y < kSnapshotHeight; ++y)
    for (int x = 0; x < kSnapshotWidth; ++x) {
      const Rgb got = pixelAt(x, y);
      const Rgb want = Pattern(kSnapshotAt.x + x, kSnapshotAt.y + y);
      if (got != want && wrong++ == 0)
        first = "pixel " + ToString(Point{x, y}) + " is " + ToString(got) + ", want " + ToString(want);
    }
  if (!wrong) return testing::AssertionSuccess();
  return testing::AssertionFailure() << wrong << " pixels differ; first " << first;
}

void ExpectSnapshotFiles(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{kPngFile, kBmpFile})) << "no other file, no temporary one";

  const std::vector<std::uint8_t> png = ReadFile(folder / kPngFile);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GE(png.size(), sizeof signature);
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin())) << "not a PNG";
  const QImage decoded = QImage::fromData(png.data(), int(png.size()), "PNG");
  ASSERT_FALSE(decoded.isNull()) << kPngFile << " does not decode";
  ASSERT_EQ(decoded.width(), kSnapshotWidth);
  ASSERT_EQ(decoded.height(), kSnapshotHeight);
  EXPECT_TRUE(ShowsThePattern([&](int x, int y) {
    const QRgb pixel = decoded.pixel(x, y);
    return Rgb{qRed(pixel), qGreen(pixel), qBlue(pixel)};
  })) << "in " << kPngFile;

  // The device bitmap's own form: a BMP file, 24 bits a pixel, rows bottom-up, despite the name.
  const std::vector<std::uint8_t> bmp = ReadFile(folder / kBmpFile);
  constexpr std::size_t kRow = kSnapshotWidth * 3, kPixelsAt = 54;
  ASSERT_EQ(bmp.size(), kPixelsAt + kRow * kSnapshotHeight);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Le32(bmp, 2), bmp.size()) << "file size in the header";
  EXPECT_EQ(Le32(bmp, 10), kPixelsAt) << "offset of the pixels";
  EXPECT_EQ(Le32(bmp, 14), 40u) << "information header size";
  EXPECT_EQ(Le32(bmp, 18), std::uint32_t(kSnapshotWidth));
  EXPECT_EQ(Le32(bmp, 22), std::uint32_t(kSnapshotHeight)) << "positive height: bottom-up";
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1) << "planes";
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 24) << "bits a pixel";
  EXPECT_EQ(Le32(bmp, 30), 0u) << "no compression";
  EXPECT_TRUE(ShowsThePattern([&](int x, int y) {
    const std::uint8_t* pixel = &bmp[kPixelsAt + (kSnapshotHeight - 1 - y) * kRow + 3 * x];
    return Rgb{pixel[2], pixel[1], pixel[0]};
  })) << "in " << kBmpFile;
}

class Snapshot : public MagnifierTest {
 protected:
  // Tab, then Space, with the magnifier's window holding the keyboard focus.
  void TakeSnapshot() {
    const auto state = magnifier().FindWindow(screen());
    ASSERT_TRUE(state);
    ASSERT_TRUE(screen().FocusIsIn(state->window)) << "the magnifier's window has not the keyboard focus";
    screen().Tap(XK_Tab);
    screen().Tap(XK_space);
    const auto written = [&] {
      return std::filesystem::exists(magnifier().folder() / kPngFile) &&
             std::filesystem::exists(magnifier().folder() / kBmpFile);
    };
    ASSERT_TRUE(WaitUntil(written)) << "Tab then Space wrote no snapshot\n" << magnifier().Describe();
    ExpectSnapshotFiles(magnifier().folder());
  }

  // Far enough right that the window never covers the block at (400, 300).
  const Point pointer_{900, 60};
};

TEST_F(Snapshot, TabThenSpaceRightAfterStartWritesBothFiles) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  TakeSnapshot();
}

// After another program took the focus, a click on the magnifier's window makes it active again.
TEST_F(Snapshot, TabThenSpaceAfterAClickOnTheWindowWritesBothFiles) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  OtherWindow other(screen(), {50, 450}, 300, 200, {0, 160, 0});
  ASSERT_TRUE(other.Activate()) << "openbox did not activate the other window";

  // The window follows the pointer, so the click lands on it only if the press reaches the server
  // before the magnifier's next move: the press goes in the same batch as the motion, and a miss
  // is tried again.
  bool focused = false;
  for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
    screen().MovePointer(pointer_);
    ASSERT_TRUE(WaitForWindow(pointer_ + kWindowOffset, kClientWidth, kClientHeight));
    const auto state = magnifier().FindWindow(screen());
    ASSERT_TRUE(state);
    screen().ClickAt(state->at + Point{100, 60});
    focused = WaitUntil([&] { return screen().FocusIsIn(state->window); }, 1s);
  }
  ASSERT_TRUE(focused) << "a click on the window did not give it the keyboard focus\n"
                       << magnifier().Describe();
  // Where the window goes after the click it still leaves (400, 300) uncovered.
  const Point clicked = screen().PointerPosition();
  ASSERT_TRUE(WaitForWindow(clicked + kWindowOffset, kClientWidth, kClientHeight));
  TakeSnapshot();
}

// Hidden and shown again with the chords, the magnifier is the active window once more.
TEST_F(Snapshot, TabThenSpaceAfterHidingAndShowingWritesBothFiles) {
  Start(pointer_);
  ASSERT_TRUE(WaitForMagnifierAt(pointer_));
  OtherWindow other(screen(), {50, 450}, 300, 200, {0, 160, 0});
  ASSERT_TRUE(other.Activate()) << "openbox did not activate the other window";
  const auto viewable = [&] {
    const auto state = magnifier().FindWindow(screen());
    return state && state->viewable;
  };
  {
    HeldKeys chord(screen(), {XK_Control_L, XK_Alt_L, XK_b});
    ASSERT_TRUE(WaitUntil([&] { return !viewable(); })) << "Ctrl+Alt+B did not hide the window";
  }
  {
    HeldKeys chord(screen(), {XK_Control_L, XK_Alt_L, XK_z});
    ASSERT_TRUE(WaitUntil(viewable)) << "Ctrl+Alt+Z did not show the window";
  }
  const auto state = magnifier().FindWindow(screen());
  ASSERT_TRUE(state);
  ASSERT_TRUE(WaitUntil([&] { return screen().FocusIsIn(state->window); }))
      << "shown again, the window did not take the keyboard focus\n" << magnifier().Describe();
  TakeSnapshot();
}

}  // namespace
}  // namespace blackbox
