#pragma once

#include <cstdint>
#include <vector>

namespace framework {

// 32-bit pixels, top row first, each 0xAARRGGBB (in memory: blue, green, red, alpha): the
// framework's bitmap, and what the platform's codecs read and write.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

}  // namespace framework
