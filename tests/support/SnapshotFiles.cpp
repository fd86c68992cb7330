/*
 * Verifies what a snapshot left on disk by listing the folder, then reading both files back and
 * comparing them with the test pattern pixel by pixel. The PNG goes through Qt's decoder, while
 * the BMP is taken apart by hand so that its header and row order are checked too. Both end in
 * ShowsThePattern, which gets the pixels through a callable and so does not depend on how they are
 * stored.
 */
#include "SnapshotFiles.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace blackbox {

const char* const kPngFile = "pf24bitFMXBITMAP.png";
const char* const kBmpFile = "pf24bitVCLBITMAP.png";

namespace {

// A file that cannot be opened gives an empty vector, which the size assertions of the caller then
// report.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The top byte is widened to unsigned first, since a value of 128 or more shifted by 24 does not
// fit an int. The caller makes sure that four bytes exist at `at`.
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
      // The count goes on after the first difference, but only that one is put into words.
      if (got != want && wrong++ == 0)
        first = "pixel " + ToString(Point{x, y}) + " is " + ToString(got) + ", want " + ToString(want);
    }
  if (!wrong) return testing::AssertionSuccess();
  return testing::AssertionFailure() << wrong << " pixels differ; first " << first;
}

}  // namespace

void ExpectSnapshotFiles(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  // Comparing whole sets catches a missing file as well as an extra one.
  EXPECT_EQ(names, (std::set<std::string>{kPngFile, kBmpFile})) << "no other file, no temporary one";

  const std::vector<std::uint8_t> png = ReadFile(folder / kPngFile);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Must stop here on a short file: the comparison below reads eight bytes from it. ASSERT leaves
  // this function only, so the calling test carries on.
  ASSERT_GE(png.size(), sizeof signature);
  EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin())) << "not a PNG";
  const QImage decoded = QImage::fromData(png.data(), int(png.size()), "PNG");
  ASSERT_FALSE(decoded.isNull()) << kPngFile << " does not decode";
  ASSERT_EQ(decoded.width(), kSnapshotWidth);
  ASSERT_EQ(decoded.height(), kSnapshotHeight);
  EXPECT_TRUE(ShowsThePattern([&](int x, int y) {
    const QRgb pixel = decoded.pixel(x, y);
    return Rgb{qRed(pixel), qGreen(pixel), qBlue(pixel)};
  })) << "in "
      << kPngFile;

  // The device bitmap's own form: a BMP file, 24 bits a pixel, rows bottom-up, despite the name.
  const std::vector<std::uint8_t> bmp = ReadFile(folder / kBmpFile);
  // 200 pixels of 3 bytes make rows of 600, already a multiple of four, so there is no padding to
  // count. The whole file is 54 + 600 * 100 = 60054 bytes.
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
    // Row 0 of the picture is the last one stored: it starts at 54 + 99 * 600 = 59454. The bytes
    // stand blue, green, red, hence the reversed order below.
    const std::uint8_t* pixel = &bmp[kPixelsAt + (kSnapshotHeight - 1 - y) * kRow + 3 * x];
    return Rgb{pixel[2], pixel[1], pixel[0]};
  })) << "in "
      << kBmpFile;
}

}  // namespace blackbox
