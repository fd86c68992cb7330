/*
 * Exercises the device bitmap and the drawing contexts around it against a desktop held in memory.
 * Each test gets a new MemoryDesktop installed as the platform's screen; Capture copies a block of
 * it into a bitmap, and the tests compare the result with MemoryDesktop::Pattern, either through
 * PixelRGB or in the bytes of the saved BMP. The remaining tests fix the rules for sizes,
 * clipping, contexts and pixel formats.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MemoryDesktop.h"
#include "OffscreenPlatform.h"
#include "device/DeviceBitmap.h"
#include "framework/Framework.h"

namespace {

// Starts at the highest byte and shifts it up as lower ones follow: 66 75 00 00 gives 0x7566, or
// 30054. `size` can be at most 4, and the caller keeps the range inside the vector.
std::uint32_t LE(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

class DeviceBitmapTest : public testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<MemoryDesktop>();
    // The pointer has to be taken before the move, which hands ownership to the platform.
    screen = owned.get();
    UseOffscreenPlatform(std::move(owned));
  }
  void TearDown() override {
    // Installs the default platform again, so that no later test sees this desktop; the borrowed
    // pointer is dropped with it.
    UseOffscreenPlatform();
    screen = nullptr;
  }

  // A 200 × 50 capture of the desktop at (origin), as the refresh makes it.
  void Capture(device::TBitmap& bitmap, desktop::Point origin) {
    bitmap.PixelFormat = device::TPixelFormat::pf24bit;
    bitmap.Width = 200;
    bitmap.Height = 50;
    const desktop::HWND window = desktop::GetDesktopWindow();
    const desktop::HDC screenContext = desktop::GetWindowDC(window);
    // Asks for far more than the 200 x 50 bitmap can hold, so each capture also depends on the
    // copy being clipped.
    desktop::BitBlt(bitmap.Canvas->Handle(), 0, 0, 1920, 1080, screenContext, origin.X, origin.Y,
                    desktop::SRCCOPY);
    desktop::ReleaseDC(window, screenContext);
  }

  MemoryDesktop* screen = nullptr;
};

TEST_F(DeviceBitmapTest, FreshlySizedBitmapIsWhite) {
  device::TBitmap bitmap;
  bitmap.PixelFormat = device::TPixelFormat::pf24bit;
  bitmap.Width = 200;
  bitmap.Height = 50;
  // The first and the last pixel together show that the fill reaches from corner to corner.
  EXPECT_EQ(bitmap.PixelRGB(0, 0), 0xFFFFFFu);
  EXPECT_EQ(bitmap.PixelRGB(199, 49), 0xFFFFFFu);
}

TEST_F(DeviceBitmapTest, StreamHoldsABottomUpBmpOfTheBlock) {
  device::TBitmap bitmap;
  Capture(bitmap, {100, 70});
  rtl::TMemoryStream stream;
  bitmap.SaveToStream(stream);
  const std::vector<std::uint8_t>& bytes = stream.Memory();

  // Fatal on a mismatch, because the reads below index the bytes without a check.
  ASSERT_EQ(bytes.size(), 54u + 50 * 600);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(LE(bytes, 2, 4), 54u + 50 * 600);  // file size
  EXPECT_EQ(LE(bytes, 10, 4), 54u);            // pixel data right after both headers
  EXPECT_EQ(LE(bytes, 14, 4), 40u);            // information header
  EXPECT_EQ(LE(bytes, 18, 4), 200u);
  EXPECT_EQ(LE(bytes, 22, 4), 50u);  // positive height: bottom-up
  EXPECT_EQ(LE(bytes, 26, 2), 1u);
  EXPECT_EQ(LE(bytes, 28, 2), 24u);
  EXPECT_EQ(LE(bytes, 30, 4), 0u);  // no compression
  // Bottom row first, blue-green-red, 600 bytes a row.
  for (const auto& [x, y] : {std::pair{0, 0}, {199, 0}, {0, 49}, {37, 21}}) {
    // Pixel (37, 21) is 28 rows above the bottom one, so it starts at 54 + 28 * 600 + 111 = 16965.
    // Corners and an inner pixel together would reveal a picture mirrored either way.
    const std::size_t at = 54 + static_cast<std::size_t>(49 - y) * 600 + 3 * x;
    const std::uint32_t rgb = MemoryDesktop::Pattern(100 + x, 70 + y);
    EXPECT_EQ(bytes[at], rgb & 0xFF) << x << ", " << y;
    EXPECT_EQ(bytes[at + 1], rgb >> 8 & 0xFF);
    EXPECT_EQ(bytes[at + 2], rgb >> 16 & 0xFF);
  }
}

TEST_F(DeviceBitmapTest, RowsArePaddedToFourBytes) {
  device::TBitmap bitmap;
  bitmap.PixelFormat = device::TPixelFormat::pf24bit;
  bitmap.Width = 3;
  bitmap.Height = 2;
  rtl::TMemoryStream stream;
  bitmap.SaveToStream(stream);
  // Three pixels take 9 bytes, padded to 12, so two rows and the headers make 78.
  EXPECT_EQ(stream.Size(), 54u + 2 * 12);
}

TEST_F(DeviceBitmapTest, CopyIsClippedToTheBitmap) {
  device::TBitmap bitmap;
  Capture(bitmap, {10, 10});
  // The whole-screen extent asked no more of the desktop than the bitmap holds.
  EXPECT_EQ(bitmap.PixelRGB(199, 49), MemoryDesktop::Pattern(209, 59));
  // A destination off the bitmap copies nothing and is no error.
  const desktop::HDC screenContext = desktop::GetWindowDC(desktop::GetDesktopWindow());
  // Column 300 lies beyond the width of 200, so nothing is left to copy, and that counts as
  // success.
  EXPECT_TRUE(
      desktop::BitBlt(bitmap.Canvas->Handle(), 300, 0, 10, 10, screenContext, 0, 0, desktop::SRCCOPY));
  // The desktop can be read but not drawn on: as a destination its context is refused.
  EXPECT_FALSE(desktop::BitBlt(screenContext, 0, 0, 10, 10, bitmap.Canvas->Handle(), 0, 0, desktop::SRCCOPY));
}

// Only the desktop's window has a window context, and only its own context is given back to it.
TEST_F(DeviceBitmapTest, WindowContextsBelongToTheDesktopWindow) {
  device::TBitmap bitmap;
  const desktop::HWND window = desktop::GetDesktopWindow();
  const desktop::HDC screenContext = desktop::GetWindowDC(window);
  ASSERT_NE(screenContext, nullptr);
  EXPECT_EQ(desktop::GetWindowDC(nullptr), nullptr);
  // Both wrong releases must leave the context untouched, since the correct one after them still
  // has to succeed.
  EXPECT_EQ(desktop::ReleaseDC(window, bitmap.Canvas->Handle()), 0);
  EXPECT_EQ(desktop::ReleaseDC(nullptr, screenContext), 0);
  EXPECT_EQ(desktop::ReleaseDC(window, screenContext), 1);
}

TEST_F(DeviceBitmapTest, OtherPixelFormatsAreRefused) {
  device::TBitmap bitmap;
  // The assignment itself must throw, so an unsupported format is noticed before any size is set.
  EXPECT_THROW(bitmap.PixelFormat = device::TPixelFormat::pfDevice, rtl::Exception);
}

}  // namespace
