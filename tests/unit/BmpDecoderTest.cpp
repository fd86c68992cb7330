/*
 * Round-trips small pictures through the device bitmap's BMP encoder and the framework's decoder,
 * then feeds the decoder altered copies. Encoded and Expected share one colour formula, the first
 * as file bytes and the second as decoded pixels, so a change to one must be made in the other.
 * Inputs the decoder does not handle must come back as an empty result.
 */
#include <gtest/gtest.h>

#include "device/DeviceBitmap.h"
#include "framework/BmpDecoder.h"

namespace {

// A 24-bit bitmap with a colour per pixel, in the device bitmap's own BMP form.
std::vector<std::uint8_t> Encoded(int width, int height) {
  // Rows are rounded up to four bytes: 3 pixels take 9 bytes and get 12, 5 pixels take 15 and get
  // 16.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((width * 3 + 3) / 4 * 4) * height);
  const desktop::PixelSurface surface{bits.data(), width, height, (width * 3 + 3) / 4 * 4};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = surface.Pixel(x, y);
      pixel[0] = static_cast<std::uint8_t>(x * 17 + 1);  // blue
      pixel[1] = static_cast<std::uint8_t>(y * 29 + 2);  // green
      pixel[2] = static_cast<std::uint8_t>(x + y * 7);   // red
    }
  }
  return device::EncodeBmp24(surface);
}

// Opaque alpha on top, then red, green and blue. Pixel (2, 1) has red 9, green 31 and blue 35, so
// 0xFF091F23. The casts wrap large values just as Encoded does.
std::uint32_t Expected(int x, int y) {
  return 0xFF000000u | std::uint32_t(static_cast<std::uint8_t>(x + y * 7)) << 16 |
         std::uint32_t(static_cast<std::uint8_t>(y * 29 + 2)) << 8 | static_cast<std::uint8_t>(x * 17 + 1);
}

void ExpectPicture(const framework::Image& image, int width, int height) {
  ASSERT_EQ(image.width, width);
  ASSERT_EQ(image.height, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      ASSERT_EQ(image.pixels[static_cast<std::size_t>(y) * width + x], Expected(x, y)) << x << ", " << y;
}

TEST(BmpDecoder, ReadsWhatTheDeviceBitmapWrites) {
  // Widths 3, 1 and 5 need row padding and 200 does not, so both ways of stepping from row to row
  // are covered.
  for (const auto& [width, height] : {std::pair{200, 50}, {3, 2}, {1, 1}, {5, 7}}) {
    const auto decoded = framework::DecodePlainBmp(Encoded(width, height));
    ASSERT_TRUE(decoded) << width << " x " << height;
    ExpectPicture(*decoded, width, height);
  }
}

TEST(BmpDecoder, ReadsTopDownRows) {
  std::vector<std::uint8_t> bytes = Encoded(4, 3);
  // Negative height: the rows stand top first. Turn the rows around to match.
  const std::size_t stride = 12;
  // The 54 header bytes are kept and the three rows of 12 bytes follow in reverse order.
  std::vector<std::uint8_t> flipped(bytes.begin(), bytes.begin() + 54);
  for (int row = 2; row >= 0; --row)
    flipped.insert(flipped.end(), bytes.begin() + 54 + row * stride, bytes.begin() + 54 + (row + 1) * stride);
  const std::int32_t height = -3;
  // Stores -3 over the height field, lowest byte first: FD FF FF FF.
  for (int i = 0; i < 4; ++i)
    flipped[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
  const auto decoded = framework::DecodePlainBmp(flipped);
  ASSERT_TRUE(decoded);
  ExpectPicture(*decoded, 4, 3);
}

TEST(BmpDecoder, LeavesOtherKindsToThePlatform) {
  const std::vector<std::uint8_t> good = Encoded(4, 3);
  // Works on a fresh copy each time, so every case differs from a readable file in a single byte.
  auto changed = [&](std::size_t at, std::uint8_t value) {
    std::vector<std::uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // 89 of the 90 bytes: even one missing byte at the end must be noticed.
  EXPECT_FALSE(
      framework::DecodePlainBmp(std::vector<std::uint8_t>(good.begin(), good.end() - 1)));  // a row short
  EXPECT_FALSE(framework::DecodePlainBmp(changed(0, 'P')));                                 // no BMP
  EXPECT_FALSE(framework::DecodePlainBmp(changed(28, 8)));    // 8 bits a pixel: a palette
  EXPECT_FALSE(framework::DecodePlainBmp(changed(30, 1)));    // run-length compressed
  EXPECT_FALSE(framework::DecodePlainBmp(changed(18, 0)));    // no width
  // The pixels would start at 200 in a file of 90 bytes.
  EXPECT_FALSE(framework::DecodePlainBmp(changed(10, 200)));  // pixels beyond the end
  // Too short to hold the headers, so the length has to be checked before any field is read.
  EXPECT_FALSE(framework::DecodePlainBmp(std::vector<std::uint8_t>{'B', 'M'}));
}

}  // namespace
