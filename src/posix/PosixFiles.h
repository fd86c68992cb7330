#pragma once

#include <filesystem>
#include <memory>

#include "rtl/Rtl.h"

// The Linux system's side of the files: the file calls under the run-time library's file
// routines, and the folders the program copies from and into at start.
namespace posix {

std::unique_ptr<rtl::FileSystem> MakeFileSystem();

// The folder the running program's file is in; empty when the system does not say.
std::filesystem::path ExecutableFolder();
// The user's application-data folder, as the XDG base directories name it.
rtl::FolderLookup ApplicationDataFolder();

}  // namespace posix
