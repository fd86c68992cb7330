// The framework's image codecs on Qt: BMP in, PNG out.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstring>
#include <string>

#include "qt/QtPlatform.h"
#include "rtl/Rtl.h"

namespace framework::backend::qt {

Image QtPlatform::DecodeImage(std::span<const std::uint8_t> bytes) {
  QImage decoded;
  // A BMP is named, so that Qt need not ask every image plug-in to recognise the bytes.
  const bool isBmp = bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
  if (!decoded.loadFromData(bytes.data(), static_cast<int>(bytes.size()), isBmp ? "BMP" : nullptr))
    throw rtl::Exception("Cannot decode the image (" + std::to_string(bytes.size()) + " bytes)");
  decoded = decoded.convertToFormat(QImage::Format_ARGB32);
  Image image{decoded.width(), decoded.height(), {}};
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * image.width, decoded.constScanLine(y),
                static_cast<std::size_t>(image.width) * 4);
  }
  return image;
}

std::vector<std::uint8_t> QtPlatform::EncodePng(const Image& image) {
  const QImage picture(reinterpret_cast<const uchar*>(image.pixels.data()), image.width, image.height,
                       image.width * 4, QImage::Format_RGB32);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG")) throw rtl::Exception("Cannot encode the image as PNG");
  return {bytes.begin(), bytes.end()};
}

}  // namespace framework::backend::qt
