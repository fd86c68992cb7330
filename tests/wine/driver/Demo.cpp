// demo: writes demo.bmp, a picture of the magnifier at work, for the README.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "Checks.h"
#include "Support.h"

namespace driver {
namespace {

// Paints the scene that the magnifier enlarges: a plain ground, four discs and three lines of
// text. Messages other than WM_PAINT get the default handling.
LRESULT CALLBACK DemoProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return ::DefWindowProcW(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC context = ::BeginPaint(window, &paint);
  if (!context) Fatal("painting the demo window: BeginPaint");
  RECT client;
  ::GetClientRect(window, &client);
  {
    const UniqueBrush background(::CreateSolidBrush(RGB(250, 250, 246)));
    if (!background) Fatal("painting the demo window: its background brush");
    ::FillRect(context, &client, background.get());
  }
  const COLORREF colours[] = {RGB(230, 90, 70), RGB(250, 190, 60), RGB(90, 180, 110), RGB(70, 130, 210)};
  // The discs step 60 pixels right and down, from the box (40, 400)-(90, 450) to (220, 580)-(270,
  // 630).
  for (int i = 0; i < 4; ++i) {
    const UniqueBrush brush(::CreateSolidBrush(colours[i]));
    if (!brush) Fatal("painting the demo window: a brush");
    // Declared after the brush, so destroyed before it: GDI must not delete a brush that is still
    // selected.
    const Selection selected(context, brush.get());
    if (!selected) Fatal("painting the demo window: selecting a brush");
    ::Ellipse(context, 40 + i * 60, 400, 90 + i * 60, 450);
  }
  // The negative height asks for characters 15 pixels high, rather than a cell of that height.
  const UniqueFont font(::CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0, 0,
                                      ANTIALIASED_QUALITY, 0, L"Tahoma"));
  if (!font) Fatal("painting the demo window: its font");
  {
    const Selection selected(context, font.get());
    if (!selected) Fatal("painting the demo window: selecting its font");
    ::SetBkMode(context, TRANSPARENT);
    const wchar_t* lines[] = {L"Lupinara.exe under Wine: the window trails the pointer and shows",
                              L"the 200 x 50 pixels around it four times enlarged, 20 times a second.",
                              L"Ctrl+Alt+B hides it, Ctrl+Alt+Z shows it again, Ctrl+Alt+X ends it."};
    for (int i = 0; i < 3; ++i)
      ::TextOutW(context, 40, 60 + i * 22, lines[i], static_cast<int>(wcslen(lines[i])));
  }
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
  if (!::RegisterClassW(&windowClass)) Fatal("registering the demo window's class");
  const RECT screen = VirtualScreen();
  // The popup covers the whole virtual screen, so that the picture has a known background.
  const UniqueWindow window(::CreateWindowExW(0, windowClass.lpszClassName, L"Demo", WS_POPUP | WS_VISIBLE,
                                              screen.left, screen.top, screen.right - screen.left,
                                              screen.bottom - screen.top, nullptr, nullptr,
                                              windowClass.hInstance, nullptr));
  if (!window) Fatal("making the demo window");
  Pump(500);
  Magnifier magnifier = Start(executable);
  // With the screen's corner at (0, 0) and no display scaling, the block spans (120, 75) to (319,
  // 124) and takes in the text lines drawn at rows 82 and 104.
  const POINT pointer{160, 95};
  ::SetCursorPos(pointer.x, pointer.y);
  ::SetForegroundWindow(window.get());
  // Leaves time for many ticks, so the window has moved and been painted before the screen is
  // copied.
  Pump(1500);

  const int height = screen.bottom - screen.top;
  const ScreenCopy copy(screen, 24, true);  // bottom-up, as the file stores it
  // A screen copy does not contain the mouse pointer, so it is drawn in, relative to the copy's
  // corner; the flush completes GDI's batched drawing before the bits are read directly.
  if (!::DrawIconEx(copy.context(), pointer.x - screen.left, pointer.y - screen.top,
                    ::LoadCursorW(nullptr, IDC_ARROW), 0, 0, 0, nullptr, DI_NORMAL))
    Fatal("drawing the pointer into the picture");
  ::GdiFlush();
  // Rows of a bitmap file are padded to four bytes: 1366 pixels take 4098 bytes, stored as 4100.
  const DWORD stride = (static_cast<DWORD>(screen.right - screen.left) * 3 + 3) & ~3u;
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  // The pixels follow the two headers directly, as 24-bit colour needs no palette.
  header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  header.bfSize = header.bfOffBits + stride * height;
  UniqueFile file{_wfopen(L"demo.bmp", L"wb")};
  bool written = file && std::fwrite(&header, sizeof header, 1, file.get()) == 1 &&
                 std::fwrite(&copy.header(), sizeof copy.header(), 1, file.get()) == 1 &&
                 std::fwrite(copy.bits(), stride * height, 1, file.get()) == 1;
  // Closing can fail when buffered data is flushed, so its result counts too; it runs even after a
  // failed write, and release() prevents a second close.
  if (file) written = std::fclose(file.release()) == 0 && written;
  Report(written, "demo.bmp written");
  Stop(magnifier);
  return ExitCode();
}

}  // namespace driver
