// What the snapshot button writes: two files in the working folder, a PNG and a BMP under a PNG
// name, both of the block of the test pattern at kSnapshotAt.
#pragma once

#include <filesystem>

#include "Picture.h"

namespace blackbox {

constexpr Point kSnapshotAt{400, 300};
constexpr int kSnapshotWidth = 200, kSnapshotHeight = 100;
extern const char* const kPngFile;
extern const char* const kBmpFile;

// Checks the two files in `folder`, and that there is no other file there (a test failure where not).
void ExpectSnapshotFiles(const std::filesystem::path& folder);

}  // namespace blackbox
