#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "desktop/Desktop.h"
#include "rtl/Rtl.h"

// The device bitmap: pixels that a block copy lands in, with its drawing canvas and its own
// BMP writer.
namespace device {

enum class TPixelFormat { pfDevice, pf24bit };

class TBitmap;

class TCanvas {
 public:
  explicit TCanvas(TBitmap& bitmap);
  // A memory context into which the bitmap is selected.
  desktop::HDC Handle() { return &context_; }

 private:
  desktop::BitmapContext context_;
};

class TBitmap final : public desktop::SurfaceOwner {
 public:
  TBitmap() = default;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  TPixelFormat GetPixelFormat() const { return pixelFormat_; }
  void SetPixelFormat(TPixelFormat format);
  int GetWidth() const { return width_; }
  void SetWidth(int width);
  int GetHeight() const { return height_; }
  void SetHeight(int height);

  rtl::Property<TBitmap, TPixelFormat, &TBitmap::GetPixelFormat, &TBitmap::SetPixelFormat> PixelFormat{*this};
  rtl::Property<TBitmap, int, &TBitmap::GetWidth, &TBitmap::SetWidth> Width{*this};
  rtl::Property<TBitmap, int, &TBitmap::GetHeight, &TBitmap::SetHeight> Height{*this};

  TCanvas* const Canvas = &canvas_;

  // The complete BMP file image: file header, information header, bottom-up BGR rows.
  void SaveToStream(rtl::TMemoryStream& stream) const;
  // The BMP form whatever the file's name says.
  void SaveToFile(const std::filesystem::path& fileName) const;

  // The pixels, which a block copy writes.
  desktop::PixelSurface Surface() override;
  // Blue, green, red of the pixel at (x, y), counted from the top-left.
  std::uint32_t PixelRGB(int x, int y) const;

 private:
  void Resize(int width, int height);

  TPixelFormat pixelFormat_ = TPixelFormat::pfDevice;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> bits_;  // BMP row order and padding
  TCanvas canvas_{*this};
};

// The bytes that TBitmap::SaveToStream writes, for a 24-bit surface.
std::vector<std::uint8_t> EncodeBmp24(const desktop::PixelSurface& surface);

}  // namespace device
