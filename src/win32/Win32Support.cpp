/*
 * Shared helpers turn text, error codes and display scales between their Win32 form and the
 * framework's. Failures end in one path: a Win32 code or HRESULT is worded by the system,
 * converted to UTF-8 and thrown as rtl::Exception. Scales come from a DPI lookup that tries the
 * newest entry point first and falls back to older ones, since these are resolved at run time. The
 * last error is thread state, so the helpers that read it must run straight after the failed call.
 */
#include "win32/Win32Support.h"

#include <shellscalingapi.h>

#include <cmath>
#include <cstdio>

#include "rtl/Rtl.h"

namespace framework::backend::win32 {

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call only measures, the second fills. The explicit size keeps embedded nulls and
  // leaves the terminator out of the count.
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                           0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), length,
                        nullptr, nullptr);
  return narrow;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer through this argument, hence the cast, and
  // LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 as text, because no
  // arguments are passed for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = length && text ? std::wstring(text, length) : std::wstring();
  if (text) ::LocalFree(text);
  // System messages usually end in a line break, which would separate the text from the code
  // appended below.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  char codeText[32];
  std::snprintf(codeText, sizeof codeText, "error 0x%08lX", static_cast<unsigned long>(code));
  return message.empty() ? std::string(codeText) : Narrow(message) + " (" + codeText + ")";
}

namespace {

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

constexpr double kStandardDpi = 96.0;

UINT SystemDpi() {
  const WindowDC screen(nullptr);
  const int dpi = screen.Get() ? ::GetDeviceCaps(screen.Get(), LOGPIXELSX) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// Tries the window's own DPI, then its monitor's, then the screen context's. A null window skips
// the first step and takes the primary monitor. Each entry point is looked up once and kept, null
// included.
UINT DpiOf(HWND window) {
  static const auto getDpiForWindow =
      SystemFunction<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
  if (window && getDpiForWindow) {
    if (const UINT dpi = getDpiForWindow(window)) return dpi;
  }
  static const auto getDpiForMonitor =
      SystemFunction<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor");
  if (getDpiForMonitor) {
    const HMONITOR monitor = window ? ::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)
                                    : ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT x = 0, y = 0;
    if (SUCCEEDED(getDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x) return x;
  }
  return SystemDpi();
}

}  // namespace

std::string LastErrorMessage(const std::string& what) {
  // Some GDI calls fail without setting the last error; "error 0x00000000" would mislead.
  const DWORD code = ::GetLastError();
  return what + (code ? " failed: " + SystemMessage(code) : " failed; the system gave no reason");
}

// The HRESULT's bits pass unchanged, so access denied shows as 0x80070005.
std::string ResultMessage(const std::string& what, HRESULT result) {
  return what + " failed: " + SystemMessage(static_cast<DWORD>(result));
}

void Check(HRESULT result, const char* what) {
  if (FAILED(result)) throw rtl::Exception(ResultMessage(what, result));
}

void Require(bool succeeded, const char* what) {
  if (!succeeded) throw rtl::Exception(LastErrorMessage(what));
}

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

void RegisterWindowClass(const WNDCLASSEXW& windowClass) {
  if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw rtl::Exception(
        LastErrorMessage("Registering the window class " + Narrow(windowClass.lpszClassName)));
}

// Halves round away from zero: 5 units at 1.5 give 7.5, so 8 pixels, and -5 give -8.
int ToPixels(double units, double scale) { return static_cast<int>(std::lround(units * scale)); }

// 144 DPI gives 144 / 96 = 1.5.
double ScaleOf(HWND window) { return DpiOf(window) / kStandardDpi; }

double PrimaryScale() { return DpiOf(nullptr) / kStandardDpi; }

// The client area starts at 0,0, so left and top usually come out negative; the outer size is
// right - left by bottom - top. FALSE means no menu bar is counted.
RECT WindowRectForClient(HWND window, int width, int height) {
  RECT rect{0, 0, width, height};
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
  static const auto adjustForDpi =
      SystemFunction<AdjustWindowRectExForDpiFunction>(L"user32.dll", "AdjustWindowRectExForDpi");
  if (adjustForDpi) {
    adjustForDpi(&rect, style, FALSE, exStyle, DpiOf(window));
  } else {
    ::AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  }
  return rect;
}

BITMAPINFO TopDownBitmapInfo(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // negative: rows top first
  info.bmiHeader.biPlanes = 1;
  // At four bytes a pixel, rows need no padding to reach their DWORD boundary.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace framework::backend::win32
