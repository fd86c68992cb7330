/*
 * Turns an uncompressed 24- or 32-bit BMP held in memory into an image of opaque pixels, top row
 * first. The headers and the room for the rows are checked before any pixel is read, so the row
 * loops index the input without bounds checks. Bottom-up files are flipped by the choice of source
 * row, and 24-bit rows take a faster path than 32-bit ones.
 */
#include "framework/BmpDecoder.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace framework {

namespace {

// Little-endian on any host: the highest byte is shifted in first, so the bytes 36 00 00 00 give
// 0x36. The caller must have checked that at + size stays inside bytes.
std::uint32_t Read(std::span<const std::uint8_t> bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

std::uint32_t Opaque(const std::uint8_t* bgr) {
  return 0xFF000000u | std::uint32_t{bgr[2]} << 16 | std::uint32_t{bgr[1]} << 8 | bgr[0];
}

// One row of 24-bit pixels, four at a time from three 32-bit words: the refresh decodes a block
// twenty times a second, and byte by byte that is the largest part of a tick at rest.
void DecodeRow24(const std::uint8_t* in, int width, std::uint32_t* out) {
  int x = 0;
  for (; x + 4 <= width; x += 4, in += 12) {
    std::uint32_t word[3];
    std::memcpy(word, in, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
      for (std::uint32_t& w : word) w = __builtin_bswap32(w);
    // The twelve bytes lie as BGRB GRBG RBGR, so the middle two pixels each straddle two words.
    out[x] = 0xFF000000u | (word[0] & 0xFFFFFFu);
    out[x + 1] = 0xFF000000u | word[0] >> 24 | (word[1] & 0xFFFFu) << 8;
    out[x + 2] = 0xFF000000u | word[1] >> 16 | (word[2] & 0xFFu) << 16;
    out[x + 3] = 0xFF000000u | word[2] >> 8;
  }
  for (; x < width; ++x, in += 3) out[x] = Opaque(in);
}

}  // namespace

std::optional<Image> DecodePlainBmp(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kHeaders = 14 + 40;
  if (bytes.size() < kHeaders || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  const std::uint32_t pixelsAt = Read(bytes, 10, 4);
  const std::uint32_t infoSize = Read(bytes, 14, 4);
  const auto width = static_cast<std::int32_t>(Read(bytes, 18, 4));
  const auto height = static_cast<std::int32_t>(Read(bytes, 22, 4));
  const std::uint32_t planes = Read(bytes, 26, 2);
  const std::uint32_t bitsPerPixel = Read(bytes, 28, 2);
  const std::uint32_t compression = Read(bytes, 30, 4);
  if (infoSize < 40 || planes != 1 || compression != 0 || (bitsPerPixel != 24 && bitsPerPixel != 32))
    return std::nullopt;
  // Sizes a reader can trust: no overflow below, and the rows must all be there.
  if (width <= 0 || height == 0 || width > 65536 || std::abs(height) > 65536) return std::nullopt;
  const int rows = std::abs(height);
  const std::size_t bytesPerPixel = bitsPerPixel / 8;
  // Rows are padded to four bytes: 5 pixels of 3 bytes take 15 and are stored as 16.
  const std::size_t stride = (static_cast<std::size_t>(width) * bytesPerPixel + 3) / 4 * 4;
  // The offset is compared with the size first, so the subtraction cannot wrap, and dividing by
  // the stride avoids a product that could overflow.
  if (pixelsAt < 14 + infoSize || pixelsAt > bytes.size() ||
      (bytes.size() - pixelsAt) / stride < static_cast<std::size_t>(rows))
    return std::nullopt;

  Image image{width, rows, {}};
  image.pixels.resize(static_cast<std::size_t>(width) * rows);
  const bool bottomUp = height > 0;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* in =
        bytes.data() + pixelsAt + stride * static_cast<std::size_t>(bottomUp ? rows - 1 - y : y);
    std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(y) * width;
    if (bytesPerPixel == 3) {
      DecodeRow24(in, width, out);
      continue;
    }
    for (int x = 0; x < width; ++x, in += bytesPerPixel) out[x] = Opaque(in);
  }
  return image;
}

}  // namespace framework
