# Cross build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix, binutils).
# The posix thread model is the one whose libstdc++ has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUPINARA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUPINARA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUPINARA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LUPINARA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUPINARA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GCC 12 reports a false -Wrestrict inside libstdc++'s std::string concatenation when it inlines
# it at -O2 (GCC bug 105329); with warnings as errors that would stop the build of correct code.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")
