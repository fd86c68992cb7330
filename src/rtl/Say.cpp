/*
 * Builds the prefixed line once, flushes it to stderr, and on Windows converts the same UTF-8 text
 * to UTF-16 for the debugger.
 */
#include "rtl/Say.h"

#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rtl {

void Say(std::string_view line) {
  const std::string text = "lupinara: " + std::string(line) + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
#ifdef _WIN32
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return;
  // The length counts no terminator, since the text's size was passed explicitly; the wstring
  // supplies the one that c_str() needs.
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  ::OutputDebugStringW(wide.c_str());
#endif
}

}  // namespace rtl
