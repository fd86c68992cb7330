#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "framework/Image.h"

namespace framework {

// Reads the BMP images that the device bitmap writes, and any other uncompressed 24- or 32-bit
// BMP, in one pass: the transfer stream is decoded twenty times a second, and a general image
// reader costs ten times more. Returns nothing for other kinds, which go to the platform's codecs.
std::optional<Image> DecodePlainBmp(std::span<const std::uint8_t> bytes);

}  // namespace framework
