// demo: writes demo.bmp, a picture of the magnifier at work, for the README.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

LRESULT CALLBACK DemoProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return ::DefWindowProcW(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC context = ::BeginPaint(window, &paint);
  RECT client;
  ::GetClientRect(window, &client);
  HBRUSH background = ::CreateSolidBrush(RGB(250, 250, 246));
  ::FillRect(context, &client, background);
  ::DeleteObject(background);
  const COLORREF colours[] = {RGB(230, 90, 70), RGB(250, 190, 60), RGB(90, 180, 110), RGB(70, 130, 210)};
  for (int i = 0; i < 4; ++i) {
    HBRUSH brush = ::CreateSolidBrush(colours[i]);
    HGDIOBJ previous = ::SelectObject(context, brush);
    ::Ellipse(context, 40 + i * 60, 400, 90 + i * 60, 450);
    ::SelectObject(context, previous);
    ::DeleteObject(brush);
  }
  HFONT font = ::CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0, ANTIALIASED_QUALITY,
                             0, L"Tahoma");
  HGDIOBJ previous = ::SelectObject(context, font);
  ::SetBkMode(context, TRANSPARENT);
  const wchar_t* lines[] = {L"Lupinara.exe under Wine: the window trails the pointer and shows",
                            L"the 200 x 50 pixels around it four times enlarged, 20 times a second.",
                            L"Ctrl+Alt+B hides it, Ctrl+Alt+Z shows it again, Ctrl+Alt+X ends it."};
  for (int i = 0; i < 3; ++i) ::TextOutW(context, 40, 60 + i * 22, lines[i], static_cast<int>(wcslen(lines[i])));
  ::SelectObject(context, previous);
  ::DeleteObject(font);
  ::EndPaint(window, &paint);
  return 0;
}

}  // namespace

// Writes the screen, with the arrow drawn where the pointer is, as demo.bmp.
int Demo(const std::wstring& executable) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DemoProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"LupinaraWineDriverDemo";
  ::RegisterClassW(&windowClass);
  const RECT screen = VirtualScreen();
  HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, L"Demo", WS_POPUP | WS_VISIBLE, screen.left, screen.top,
                                  screen.right - screen.left, screen.bottom - screen.top, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
  if (!window) Fatal("making the demo window");
  Pump(500);
  Magnifier magnifier = Start(executable);
  const POINT pointer{160, 95};
  ::SetCursorPos(pointer.x, pointer.y);
  ::SetForegroundWindow(window);
  Pump(1500);

  const int width = screen.right - screen.left;
  const int height = screen.bottom - screen.top;
  HDC screenContext = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screenContext);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as the file stores it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screenContext, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screenContext, screen.left, screen.top, SRCCOPY);
  ::DrawIconEx(memory, pointer.x - screen.left, pointer.y - screen.top, ::LoadCursorW(nullptr, IDC_ARROW), 0, 0, 0,
               nullptr, DI_NORMAL);
  ::GdiFlush();
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + stride * height;
  bool written = false;
  if (FILE* file = _wfopen(L"demo.bmp", L"wb")) {
    written = std::fwrite(&header, sizeof header, 1, file) == 1 &&
              std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, file) == 1 &&
              std::fwrite(bits, stride * height, 1, file) == 1;
    written = std::fclose(file) == 0 && written;
  }
  ::SelectObject(memory, previous);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screenContext);
  Report(written, "demo.bmp written");
  Stop(magnifier);
  return ExitCode();
}

}  // namespace driver
