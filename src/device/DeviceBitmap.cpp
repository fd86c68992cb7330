/*
 * Keeps a picture as one block of bytes in the layout of a 24-bit BMP's pixels, so that saving
 * only puts headers in front of it. Both size setters go through Resize, which replaces the block;
 * a surface taken earlier then points at freed memory, so it has to be fetched anew for each
 * drawing.
 */
#include "device/DeviceBitmap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "desktop/Desktop.h"

namespace device {

namespace {

constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr std::uint8_t kWhite = 0xFF;

// Rounds a row up to a multiple of four bytes, as BMP requires: 3 pixels take 9 bytes and fill 12,
// 4 pixels fill exactly 12.
int StrideOf(int width) { return (width * 3 + 3) / 4 * 4; }

// Shifting puts the low byte first whatever the processor's own byte order.
void PutLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

TCanvas::TCanvas(TBitmap& bitmap) : context_(bitmap) {}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format != TPixelFormat::pf24bit)
    throw rtl::Exception("The device bitmap supports only 24 bits a pixel");
  pixelFormat_ = format;
}

void TBitmap::SetWidth(int width) { Resize(width, height_); }
void TBitmap::SetHeight(int height) { Resize(width_, height); }

void TBitmap::Resize(int width, int height) {
  if (width < 0 || height < 0) throw rtl::Exception("A bitmap cannot have a negative size");
  // Returning here also keeps the pixels where they are, so surfaces already handed out stay
  // valid.
  if (width == width_ && height == height_) return;
  // New pixels are white; the overlap with the old picture stays, counted from the top-left.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(StrideOf(width)) * height, kWhite);
  const int keepWidth = std::min(width, width_);
  const int keepHeight = std::min(height, height_);
  for (int y = 0; y < keepHeight; ++y) {
    // Rows lie bottom-up, so each side counts from its own height and stride: growing from 2 rows
    // to 3 moves the top row from place 1 to place 2 and leaves place 0 white.
    std::memcpy(bits.data() + static_cast<std::size_t>(height - 1 - y) * StrideOf(width),
                bits_.data() + static_cast<std::size_t>(height_ - 1 - y) * StrideOf(width_),
                static_cast<std::size_t>(keepWidth) * 3);
  }
  // Replaced only now, because the loop reads the old pixels and size; if the allocation throws,
  // the bitmap is unchanged.
  bits_ = std::move(bits);
  width_ = width;
  height_ = height;
}

desktop::PixelSurface TBitmap::Surface() { return {bits_.data(), width_, height_, StrideOf(width_)}; }

// The caller keeps x and y inside the bitmap. Stored bytes 10, 20, 30 (hex) come back as 0x302010.
std::uint32_t TBitmap::PixelRGB(int x, int y) const {
  const std::size_t row = static_cast<std::size_t>(height_ - 1 - y) * StrideOf(width_);
  const std::uint8_t* pixel = bits_.data() + row + 3 * x;
  return std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0];
}

namespace {

// The BMP file of `height` rows of `stride` bytes at `bits`, bottom-up.
std::vector<std::uint8_t> EncodeRows(const std::uint8_t* bits, int width, int height, int stride) {
  // Counts the row padding too: 2 × 2 pixels have a stride of 8, so 16 bytes of pixels and a file
  // of 70.
  const std::uint32_t pixelBytes = static_cast<std::uint32_t>(stride) * height;
  const std::uint32_t offset = kFileHeaderSize + kInfoHeaderSize;
  std::vector<std::uint8_t> out;
  out.reserve(offset + pixelBytes);
  out.push_back('B');
  out.push_back('M');
  PutLE(out, offset + pixelBytes, 4);  // file size
  PutLE(out, 0, 4);                    // reserved
  PutLE(out, offset, 4);               // where the pixels begin
  PutLE(out, kInfoHeaderSize, 4);
  PutLE(out, static_cast<std::uint32_t>(width), 4);
  PutLE(out, static_cast<std::uint32_t>(height), 4);  // positive: rows bottom-up
  PutLE(out, 1, 2);                                   // planes
  PutLE(out, 24, 2);                                  // bits a pixel
  PutLE(out, 0, 4);                                   // no compression
  PutLE(out, pixelBytes, 4);
  PutLE(out, 0, 4);  // horizontal resolution: unspecified
  PutLE(out, 0, 4);  // vertical resolution
  PutLE(out, 0, 4);  // colours used: no colour table
  PutLE(out, 0, 4);  // important colours
  // Rows go out as they lie, padding included, so `stride` must already be the one BMP prescribes
  // for `width`.
  out.insert(out.end(), bits, bits + pixelBytes);
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp24(const desktop::PixelSurface& surface) {
  return EncodeRows(surface.bits, surface.width, surface.height, surface.stride);
}

void TBitmap::SaveToStream(rtl::TMemoryStream& stream) const {
  stream.Write(EncodeRows(bits_.data(), width_, height_, StrideOf(width_)));
}

// The file is encoded in memory before the write begins; Files() throws if UseSystem has given no
// file calls.
void TBitmap::SaveToFile(const std::filesystem::path& fileName) const {
  rtl::WriteFileAtomically(desktop::Files(), fileName,
                           EncodeRows(bits_.data(), width_, height_, StrideOf(width_)));
}

}  // namespace device
