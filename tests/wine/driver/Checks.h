// The driver's checks, one for each command word (see Main.cpp). Each returns the exit code: 0 when
// all its checks passed, 1 otherwise.
#pragma once

#include <string>

namespace driver {

// `lens`: the factor that `executable`'s form gives its viewer.
int Follow(const std::wstring& executable, int dpi, int lens);
int FastPointer(const std::wstring& executable);
int Chords(const std::wstring& executable);
int Ticks(const std::wstring& executable, bool asOn1809);
int KeysCheck(const std::wstring& executable);
int HeldSnapshot(const std::wstring& executable);
int StartupCheck(const std::wstring& executable);
int UnreadableDesktop(const std::wstring& executable);
int LongPaths(const std::wstring& executable);
int Resources(const std::wstring& executable);
int Moves(const std::wstring& executable);
int OnTop(const std::wstring& executable);
int Elevated(const std::wstring& executable);
int ShowLock(const std::wstring& executable);
int MixedDpi(const std::wstring& executable);
int Demo(const std::wstring& executable);
int Soak(const std::wstring& executable, int ticks, unsigned walk);

}  // namespace driver
