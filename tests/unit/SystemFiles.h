#pragma once

#include <memory>

#include "posix/PosixFiles.h"

// The file calls that the program makes on Linux, for the run-time library's file routines.
inline rtl::FileSystem& SystemFiles() {
  static const std::unique_ptr<rtl::FileSystem> files = posix::MakeFileSystem();
  return *files;
}
