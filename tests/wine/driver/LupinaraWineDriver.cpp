// Drives Lupinara.exe from outside, as a user would, under Wine: paints a known pattern over the
// whole screen in its own window (Wine's screen copy sees only what Wine windows draw), starts
// the magnifier, moves the cursor, presses keys and reads back the magnifier's window and the
// pixels on the screen.
//
//   LupinaraWineDriver follow <Lupinara.exe> <dpi>   the window trails the pointer and shows the
//                                                     pattern under it, at the given display DPI
//   LupinaraWineDriver fastpointer <Lupinara.exe>     the picture while the pointer moves down fast
//                                                     (not a test: see tests/wine/CMakeLists.txt)
//   LupinaraWineDriver chords <Lupinara.exe>          Ctrl+Alt+B, Z and X; Ctrl+X and Alt+X alone;
//                                                     AltGr+X, B and Z; Ctrl+Alt+Z where another
//                                                     program owns it as a hot key
//   LupinaraWineDriver ticks <Lupinara.exe>           100 ticks take 5 s within 5 %; the window
//                                                     answers meanwhile
//   LupinaraWineDriver keys <Lupinara.exe>            Tab order, Space and Enter on the snapshot
//                                                     button, the error dialog of a failed snapshot,
//                                                     a read-only snapshot file kept, the keyboard
//                                                     back after hiding and showing
//   LupinaraWineDriver startup <Lupinara.exe>         the start-up file copy into application data,
//                                                     with the links run-wine-test.sh puts there
//   LupinaraWineDriver resources <Lupinara.exe>       manifest, version information and icon
//   LupinaraWineDriver demo <Lupinara.exe>            writes demo.bmp: the magnifier at work
//   LupinaraWineDriver soak <Lupinara.exe> <dpi> <ticks> [walk]
//                                                     a long run with the pointer wandering and the
//                                                     window hidden and shown: what the process holds
//                                                     (objects, handles, memory) may not grow
//
// Prints one line for each check and exits with 0 when all passed, 1 otherwise.

#include <windows.h>
// These two build on the types that windows.h defines.
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/SmoothEnlarge.h"

namespace {

int failures = 0;

void Report(bool passed, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::printf("%s ", passed ? "ok  " : "FAIL");
  std::vprintf(format, arguments);
  std::printf("\n");
  std::fflush(stdout);
  va_end(arguments);
  if (!passed) ++failures;
}

void Fatal(const char* what) {
  Report(false, "%s (error %lu)", what, static_cast<unsigned long>(::GetLastError()));
  std::exit(1);
}

// Lets the driver's own window paint while it waits.
void Pump(DWORD milliseconds) {
  const DWORD start = ::GetTickCount();
  do {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::Sleep(10);
  } while (::GetTickCount() - start < milliseconds);
}

bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (::GetTickCount() - start >= milliseconds) return false;
    Pump(20);
  }
}

// ---- the pattern ----------------------------------------------------------------------------
// Ramps of 32 pixels in red (along x) and green (along y); blue numbers the 32-pixel tile. Every
// pixel of a 512-pixel square has its own colour, a one-pixel shift changes red or green by 7,
// and smoothing keeps a ramp's values, so the magnified picture can be compared with what lies
// under the pointer although the magnifier smooths it. No pattern pixel is white or near it.
constexpr int kTile = 32;
constexpr int kRampStep = 7;

std::uint32_t PatternRgb(int x, int y) {
  const std::uint32_t red = 8 + (x & (kTile - 1)) * kRampStep;
  const std::uint32_t green = 8 + (y & (kTile - 1)) * kRampStep;
  const std::uint32_t blue = ((x / kTile) & 15) * 16 + ((y / kTile) & 15);
  return red << 16 | green << 8 | blue;
}

constexpr std::uint32_t kWhite = 0xFFFFFF;

RECT VirtualScreen() {
  const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {left, top, left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN), top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

bool OnScreen(int x, int y) {
  // Asked for every pixel compared: each system metric is a round trip to the Wine server.
  static const RECT screen = VirtualScreen();
  return x >= screen.left && x < screen.right && y >= screen.top && y < screen.bottom;
}

// What the magnifier should show for screen pixel (x, y), or false where smoothing mixes two
// different things: the seam between two tiles, or the screen's edge.
bool ExpectedAt(int x, int y, std::uint32_t& rgb) {
  auto region = [](int x, int y) { return OnScreen(x, y) ? (x / kTile) * 1000 + y / kTile : -1; };
  const int here = region(x, y);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (region(x + dx, y + dy) != here) return false;
    }
  }
  rgb = here < 0 ? kWhite : PatternRgb(x, y);
  return true;
}

struct Pixels {
  RECT area{};
  std::vector<std::uint32_t> rgb;  // top-down rows of area
  std::uint32_t At(int x, int y) const {
    return rgb[static_cast<std::size_t>(y - area.top) * (area.right - area.left) + (x - area.left)] & 0xFFFFFF;
  }
  bool Contains(int x, int y) const { return x >= area.left && x < area.right && y >= area.top && y < area.bottom; }
};

// The screen's pixels in `area`, clipped to the screen.
Pixels ReadScreen(RECT area) {
  Pixels pixels;
  const RECT screen = VirtualScreen();
  if (!::IntersectRect(&pixels.area, &area, &screen)) return pixels;
  const int width = pixels.area.right - pixels.area.left;
  const int height = pixels.area.bottom - pixels.area.top;
  HDC screenContext = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screenContext);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screenContext, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ previous = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screenContext, pixels.area.left, pixels.area.top, SRCCOPY);
  ::GdiFlush();
  pixels.rgb.assign(static_cast<const std::uint32_t*>(bits), static_cast<const std::uint32_t*>(bits) + width * height);
  ::SelectObject(memory, previous);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screenContext);
  return pixels;
}

bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  }
  return true;
}

// ---- the pattern window ---------------------------------------------------------------------

struct PatternWindow {
  HWND window = nullptr;
  HBITMAP bitmap = nullptr;
};
PatternWindow pattern;

LRESULT CALLBACK PatternProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC context = ::BeginPaint(window, &paint);
      HDC memory = ::CreateCompatibleDC(context);
      HGDIOBJ previous = ::SelectObject(memory, pattern.bitmap);
      RECT client;
      ::GetClientRect(window, &client);
      ::BitBlt(context, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
      ::SelectObject(memory, previous);
      ::DeleteDC(memory);
      ::EndPaint(window, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
      return 0;  // Alt alone must not open a window menu in the driver
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
  }
}

void ShowPattern() {
  const RECT screen = VirtualScreen();
  const int width = screen.right - screen.left;
  const int height = screen.bottom - screen.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  pattern.bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!pattern.bitmap) Fatal("making the pattern");
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels[y * width + x] = PatternRgb(screen.left + x, screen.top + y);
  }
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = PatternProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"LupinaraWineDriverPattern";
  ::RegisterClassW(&windowClass);
  pattern.window = ::CreateWindowExW(0, windowClass.lpszClassName, L"Pattern", WS_POPUP | WS_VISIBLE, screen.left,
                                     screen.top, width, height, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!pattern.window) Fatal("making the pattern window");
  ::SetForegroundWindow(pattern.window);
  Pump(500);
  // The checks below mean something only if the screen shows the pattern.
  const Pixels shown = ReadScreen(screen);
  int wrong = 0;
  for (int y = screen.top + 3; y < screen.bottom; y += 97) {
    for (int x = screen.left + 5; x < screen.right; x += 89) wrong += shown.At(x, y) != PatternRgb(x, y);
  }
  Report(wrong == 0, "the screen shows the driver's pattern (%d samples differ)", wrong);
  if (wrong) std::exit(1);
}

// ---- the magnifier's process ------------------------------------------------------------------

struct Magnifier {
  PROCESS_INFORMATION process{};
  HWND window = nullptr;
};

// The first visible top-level window of the process that `fits` accepts.
template <class Predicate>
HWND FindWindowOf(DWORD processId, Predicate fits) {
  struct Search {
    DWORD processId;
    Predicate& fits;
    HWND found;
  } search{processId, fits, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == search->processId && ::IsWindowVisible(window) && search->fits(window)) {
          search->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindVisibleWindow(DWORD processId) {
  return FindWindowOf(processId, [](HWND window) {
    RECT rect;
    return ::GetWindowRect(window, &rect) && rect.right - rect.left > 100;
  });
}

// `errorOutput`, when given, is an inheritable handle that becomes the magnifier's stderr.
Magnifier Start(const std::wstring& executable, HANDLE errorOutput = nullptr) {
  Magnifier magnifier;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (errorOutput) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = errorOutput;
  }
  std::wstring commandLine = L"\"" + executable + L"\"";
  // In the driver's working folder, a temporary one, where a snapshot would land.
  if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, errorOutput != nullptr, 0, nullptr,
                        nullptr, &startup, &magnifier.process))
    Fatal("starting Lupinara.exe");
  const bool shown =
      WaitFor([&] { return (magnifier.window = FindVisibleWindow(magnifier.process.dwProcessId)); }, 30000);
  Report(shown, "Lupinara.exe shows its window");
  if (!shown) {
    ::TerminateProcess(magnifier.process.hProcess, 2);
    std::exit(1);
  }
  return magnifier;
}

void Stop(Magnifier& magnifier) {
  if (::WaitForSingleObject(magnifier.process.hProcess, 0) == WAIT_TIMEOUT)
    ::TerminateProcess(magnifier.process.hProcess, 3);
  ::CloseHandle(magnifier.process.hThread);
  ::CloseHandle(magnifier.process.hProcess);
}

bool Running(const Magnifier& magnifier) {
  return ::WaitForSingleObject(magnifier.process.hProcess, 0) == WAIT_TIMEOUT;
}

// ---- the magnified picture ----------------------------------------------------------------

struct PictureCheck {
  int compared = 0;
  int wrong = 0;
  std::string firstWrong;
};

// Compares the window's client area (its top-left at `origin` on the screen, read into `shown`)
// with the block under the pointer at (pointerX, pointerY), four times enlarged.
PictureCheck CheckPicture(const Pixels& shown, POINT origin, RECT client, int pointerX, int pointerY, double scale) {
  // Each screen pixel becomes a cell of 4 x 4 framework units. Smoothing places its samples
  // a little differently on each system: Windows' halftone centres them, Wine's stretch maps
  // the cell's left edge to the pixel and drifts by up to half a pixel across the picture.
  // A quarter into the cell both stay within a pixel of the cell's own screen pixel, so the
  // colour may differ by up to one step of the ramp (kRampStep); a picture taken two or more
  // pixels off, or at another scale, cannot pass.
  const double cell = 4 * scale;
  PictureCheck check;
  for (int row = 0; row * cell < client.bottom; ++row) {
    for (int column = 0; column * cell < client.right; ++column) {
      const int x = origin.x + static_cast<int>(column * cell + cell / 4);
      const int y = origin.y + static_cast<int>(row * cell + cell / 4);
      if (x >= origin.x + client.right || y >= origin.y + client.bottom || !shown.Contains(x, y)) continue;
      std::uint32_t expected = 0;
      if (!ExpectedAt(pointerX - 40 + column, pointerY - 20 + row, expected)) continue;
      ++check.compared;
      if (!Near(shown.At(x, y), expected, kRampStep)) {
        if (!check.wrong) {
          char text[160];
          std::snprintf(text, sizeof text, "; first at cell (%d, %d): #%06X, expected #%06X", column, row,
                        static_cast<unsigned>(shown.At(x, y)), static_cast<unsigned>(expected));
          check.firstWrong = text;
        }
        ++check.wrong;
      }
    }
  }
  return check;
}

// The block the magnifier copies for the pointer at (pointerX, pointerY), as the screen shows it
// now, white where it leaves the screen, enlarged `factor` times by the program's own smoothing;
// compared pixel for pixel with the window's client area (its top-left at `origin`, read into
// `shown`), where that lies on the screen.
PictureCheck CheckSmoothing(const Pixels& shown, POINT origin, RECT client, int pointerX, int pointerY, int factor) {
  constexpr int kBlockWidth = 200, kBlockHeight = 50;
  const RECT block{pointerX - 40, pointerY - 20, pointerX - 40 + kBlockWidth, pointerY - 20 + kBlockHeight};
  const Pixels screen = ReadScreen(block);
  std::vector<std::uint32_t> source(kBlockWidth * kBlockHeight);
  for (int y = 0; y < kBlockHeight; ++y) {
    for (int x = 0; x < kBlockWidth; ++x) {
      const int screenX = block.left + x, screenY = block.top + y;
      source[static_cast<std::size_t>(y) * kBlockWidth + x] =
          0xFF000000 | (screen.Contains(screenX, screenY) ? screen.At(screenX, screenY) : kWhite);
    }
  }
  std::vector<std::uint32_t> enlarged(source.size() * factor * factor);
  framework::SmoothEnlarger().Enlarge(source.data(), kBlockWidth, kBlockHeight, factor, enlarged.data());
  PictureCheck check;
  const int width = std::min<int>(client.right, kBlockWidth * factor);
  const int height = std::min<int>(client.bottom, kBlockHeight * factor);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (!shown.Contains(origin.x + x, origin.y + y)) continue;
      ++check.compared;
      const std::uint32_t expected = enlarged[static_cast<std::size_t>(y) * kBlockWidth * factor + x] & 0xFFFFFF;
      const std::uint32_t actual = shown.At(origin.x + x, origin.y + y);
      if (actual != expected) {
        if (!check.wrong) {
          char text[160];
          std::snprintf(text, sizeof text, "; first at (%d, %d): #%06X, expected #%06X", x, y,
                        static_cast<unsigned>(actual), static_cast<unsigned>(expected));
          check.firstWrong = text;
        }
        ++check.wrong;
      }
    }
  }
  return check;
}

// ---- follow -------------------------------------------------------------------------------

struct FollowCase {
  const char* name;
  int x, y;  // where the cursor goes, device pixels; negative counts from the right or bottom edge
};

int Follow(const std::wstring& executable, int dpi) {
  ShowPattern();
  const double scale = dpi / 96.0;
  {
    HDC screen = ::GetDC(nullptr);
    const int systemDpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    Report(systemDpi == dpi, "the display runs at %d DPI (wanted %d)", systemDpi, dpi);
  }
  Magnifier magnifier = Start(executable);
  const LONG_PTR exStyle = ::GetWindowLongPtrW(magnifier.window, GWL_EXSTYLE);
  const LONG_PTR style = ::GetWindowLongPtrW(magnifier.window, GWL_STYLE);
  Report((exStyle & WS_EX_TOPMOST) != 0, "the window is topmost");
  Report((style & (WS_CAPTION | WS_THICKFRAME)) == 0, "the window has no title bar and no frame");
  ::SetForegroundWindow(pattern.window);

  const RECT screen = VirtualScreen();
  const FollowCase cases[] = {
      {"top-left corner", screen.left, screen.top},
      {"capture origin at the screen's corner", screen.left + 40, screen.top + 20},
      {"left half", screen.left + 100, screen.top + 500},
      {"centre", (screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2},
      {"right edge", screen.right - 1, screen.top + 300},
      {"bottom edge", screen.left + 300, screen.bottom - 1},
      {"bottom-right corner", screen.right - 1, screen.bottom - 1},
      {"back inside", screen.left + 200, screen.top + 150},
  };
  const int clientWidth = static_cast<int>(std::lround(790 * scale));
  const int clientHeight = static_cast<int>(std::lround(185 * scale));
  for (const FollowCase& test : cases) {
    ::SetCursorPos(test.x, test.y);
    // Framework units are whole numbers, so the place is exact only up to the rounding of the
    // pointer into units and of the place back into pixels.
    const int expectedLeft = static_cast<int>(std::lround((std::lround(test.x / scale) + 85) * scale));
    const int expectedTop = static_cast<int>(std::lround((std::lround(test.y / scale) + 45) * scale));
    RECT frame{};
    const bool placed = WaitFor(
        [&] {
          ::GetWindowRect(magnifier.window, &frame);
          return std::abs(frame.left - expectedLeft) <= 1 && std::abs(frame.top - expectedTop) <= 1;
        },
        3000);
    Report(placed, "%s (%d, %d): window at (%ld, %ld), expected (%d, %d)", test.name, test.x, test.y, frame.left,
           frame.top, expectedLeft, expectedTop);
    RECT client{};
    ::GetClientRect(magnifier.window, &client);
    const bool sized = std::abs(client.right - clientWidth) <= 1 && std::abs(client.bottom - clientHeight) <= 1;
    Report(sized, "%s: client %ld x %ld, expected %d x %d", test.name, client.right, client.bottom, clientWidth,
           clientHeight);
    if (!placed) continue;

    // A few more ticks, so that the picture of this place has been painted.
    Pump(400);
    POINT origin{0, 0};
    ::ClientToScreen(magnifier.window, &origin);
    const Pixels shown = ReadScreen(RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom});
    const PictureCheck check = CheckPicture(shown, origin, client, test.x, test.y, scale);
    const int compared = check.compared, wrong = check.wrong;
    const std::string& firstWrong = check.firstWrong;
    if (compared > 0) {
      Report(wrong == 0, "%s: the picture is the screen under the pointer enlarged (%d cells compared, %d differ%s)",
             test.name, compared, wrong, firstWrong.c_str());
    } else {
      std::printf("note %s: the window lies off the screen, so its picture cannot be read\n", test.name);
    }
    // Where the enlargement in device pixels is a whole factor, the picture is the program's
    // own smoothing of the block, exactly.
    const double factor = 4 * scale;
    if (compared > 0 && factor == std::floor(factor) && framework::SmoothEnlarger::Supports(factor)) {
      const PictureCheck exact =
          CheckSmoothing(shown, origin, client, test.x, test.y, static_cast<int>(factor));
      Report(exact.wrong == 0, "%s: the picture is the block smoothed %g times, pixel for pixel (%d compared, %d differ%s)",
             test.name, factor, exact.compared, exact.wrong, exact.firstWrong.c_str());
    }
  }
  Report(Running(magnifier), "Lupinara.exe is still running");
  Stop(magnifier);
  return failures ? 1 : 0;
}

// ---- a fast pointer -------------------------------------------------------------------------

// Moved down by more than 15 pixels in one tick, the block reaches where the window stood a tick
// before: the window must be out of the way before the block is copied. Every picture read while
// the pointer sweeps down, 25 and then 40 pixels a tick, must be the block at one of the
// pointer's places.
int FastPointer(const std::wstring& executable) {
  ShowPattern();
  Magnifier magnifier = Start(executable);
  ::SetForegroundWindow(pattern.window);
  const RECT screen = VirtualScreen();
  const POINT start{screen.left + 300, screen.top + 40};
  for (const int step : {25, 40}) {
    // From a picture of the starting place on.
    ::SetCursorPos(start.x, start.y);
    WaitFor(
        [&] {
          RECT frame{};
          ::GetWindowRect(magnifier.window, &frame);
          return frame.left == start.x + 85 && frame.top == start.y + 45;
        },
        3000);
    Pump(200);
    std::vector<POINT> visited{start};
    int pictures = 0, wrong = 0;
    std::string firstWrong;
    for (int sweep = 0; sweep < 2; ++sweep) {
      for (POINT pointer = start; pointer.y + 45 + 185 <= screen.bottom; pointer.y += step) {
        ::SetCursorPos(pointer.x, pointer.y);
        visited.push_back(pointer);
        // Two pictures a tick, whichever ticks they land in.
        for (int k = 0; k < 2; ++k) {
          Pump(25);
          RECT client{};
          POINT origin{0, 0};
          Pixels shown;
          // A picture of the window where it stood throughout, the same in two reads 10 ms apart:
          // not one taken while its picture was being drawn, nor while Wine, which moves the
          // window on the X server after it has moved it in its own books, had yet to move it.
          for (int attempt = 0; attempt < 5; ++attempt) {
            ::GetClientRect(magnifier.window, &client);
            origin = POINT{0, 0};
            ::ClientToScreen(magnifier.window, &origin);
            const RECT area{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
            shown = ReadScreen(area);
            Pump(10);
            const Pixels again = ReadScreen(area);
            POINT after{0, 0};
            ::ClientToScreen(magnifier.window, &after);
            if (after.x == origin.x && after.y == origin.y && again.rgb == shown.rgb) break;
            Pump(5);
          }
          // Read between a move and the picture drawn after it, the window may still show the block
          // of an earlier place: any place the pointer has been counts, the window's own pixels do not.
          PictureCheck best;
          bool ofSomeBlock = false;
          for (auto at = visited.rbegin(); at != visited.rend() && !ofSomeBlock; ++at) {
            const PictureCheck check = CheckPicture(shown, origin, client, at->x, at->y, 1.0);
            ofSomeBlock = check.compared > 0 && check.wrong == 0;
            if (at == visited.rbegin()) best = check;
          }
          ++pictures;
          if (!ofSomeBlock && wrong++ == 0) {
            char text[200];
            std::snprintf(text, sizeof text, "with the pointer at (%ld, %ld): %d of %d cells differ%s", pointer.x,
                          pointer.y, best.wrong, best.compared, best.firstWrong.c_str());
            firstWrong = text;
          }
        }
      }
    }
    Report(wrong == 0, "pointer moving %d pixels a tick: %d of %d pictures show something other than the screen%s%s",
           step, wrong, pictures, wrong ? "; the first " : "", firstWrong.c_str());
  }
  Report(Running(magnifier), "Lupinara.exe is still running");
  Stop(magnifier);
  return failures ? 1 : 0;
}

// ---- chords -------------------------------------------------------------------------------

void Keys(std::initializer_list<WORD> keys, bool down) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    // The right-hand Ctrl and Alt keys are extended keys, as a keyboard sends them.
    const bool extended = key == VK_RMENU || key == VK_RCONTROL;
    input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
    inputs.push_back(input);
  }
  if (!down) std::reverse(inputs.begin(), inputs.end());
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Holds the keys until `until` holds or `milliseconds` pass, then lets them go.
bool Chord(std::initializer_list<WORD> keys, const std::function<bool()>& until, DWORD milliseconds) {
  Keys(keys, true);
  const bool reached = WaitFor(until, milliseconds);
  Keys(keys, false);
  Pump(200);
  return reached;
}

// AltGr+`letter` as it is typed: AltGr held first (Windows sends it as left Ctrl and the right
// Alt key), then the letter. The pause also matters under Wine, where a program's read of the key
// state within 50 ms of its last one may not yet see keys pressed since.
void AltGr(WORD letter) {
  Keys({VK_LCONTROL, VK_RMENU}, true);
  Pump(150);
  Keys({letter}, true);
  Pump(600);
  Keys({letter}, false);
  Keys({VK_LCONTROL, VK_RMENU}, false);
  Pump(200);
}

// Whether this driver may register Ctrl+Alt+Z as a hot key, which it may not while another
// program has. Given back at once.
bool ShowHotKeyIsFree() {
  constexpr int kProbeId = 0x5A;
  if (!::RegisterHotKey(nullptr, kProbeId, MOD_CONTROL | MOD_ALT, 'Z')) return false;
  ::UnregisterHotKey(nullptr, kProbeId);
  return true;
}

// Presses Ctrl+Alt+X and reports, under `what`, whether the process ended with exit code 0.
void EndWithQuitChord(Magnifier& magnifier, const char* what) {
  const bool ended = Chord(
      {VK_CONTROL, VK_MENU, 'X'}, [&] { return !Running(magnifier); }, 5000);
  DWORD exitCode = 0;
  ::GetExitCodeProcess(magnifier.process.hProcess, &exitCode);
  Report(ended && exitCode == 0, "%s with exit code 0 (ended %d, code %lu)", what, ended,
         static_cast<unsigned long>(exitCode));
  Stop(magnifier);
}

int Chords(const std::wstring& executable) {
  ShowPattern();
  Magnifier magnifier = Start(executable);
  ::SetCursorPos(200, 150);
  Pump(500);
  ::SetForegroundWindow(pattern.window);
  const bool focused = WaitFor([] { return ::GetForegroundWindow() == pattern.window; }, 3000);
  Report(focused, "the driver's own window has the keyboard focus");
  auto visible = [&] { return ::IsWindowVisible(magnifier.window) != FALSE; };
  auto hidden = [&] { return !visible(); };

  // AltGr, on the layouts that have it, comes as left Ctrl and then the right Alt key: AltGr+X
  // types ź on a Polish keyboard and AltGr+B { on a Hungarian one, and must change nothing.
  AltGr('X');
  Report(visible() && Running(magnifier), "AltGr+X does nothing");
  AltGr('B');
  Report(visible() && Running(magnifier), "AltGr+B does nothing");

  Report(Chord({VK_CONTROL, VK_MENU, 'B'}, hidden, 3000), "Ctrl+Alt+B hides the window");
  Pump(300);
  Report(hidden() && Running(magnifier), "the window stays hidden after the keys are let go");
  // Also while hidden, when Ctrl+Alt+Z is the magnifier's hot key.
  AltGr('Z');
  Report(hidden() && Running(magnifier), "AltGr+Z does nothing");
  // The ticks go on while the window is hidden: it comes back beside the pointer's new place.
  ::SetCursorPos(300, 400);
  Pump(300);
  // Either Ctrl key counts.
  Report(Chord({VK_RCONTROL, VK_LMENU, 'Z'}, visible, 3000), "right Ctrl+left Alt+Z shows the window");
  RECT frame{};
  const bool followed = WaitFor(
      [&] {
        ::GetWindowRect(magnifier.window, &frame);
        return frame.left == 385 && frame.top == 445;
      },
      2000);
  Report(followed, "shown again beside the pointer moved while hidden: (%ld, %ld), expected (385, 445)", frame.left,
         frame.top);
  // Shown again, it is the active window, so that the snapshot keys reach it.
  Report(WaitFor([&] { return ::GetForegroundWindow() == magnifier.window; }, 2000),
         "shown again, the window is the active one");

  const auto never = [] { return false; };
  Chord({VK_CONTROL, 'X'}, never, 600);
  Report(visible() && Running(magnifier), "Ctrl+X alone does nothing");
  Chord({VK_MENU, 'X'}, never, 600);
  Report(visible() && Running(magnifier), "Alt+X alone does nothing");

  // Another program owns Ctrl+Alt+Z as a hot key: the chord, polled, still shows the window.
  constexpr int kOtherProgramsHotKey = 1;
  const bool owned = ::RegisterHotKey(pattern.window, kOtherProgramsHotKey, MOD_CONTROL | MOD_ALT, 'Z') != FALSE;
  Report(owned, "the driver takes Ctrl+Alt+Z as its own hot key while the magnifier is shown");
  ::SetForegroundWindow(pattern.window);
  Report(Chord({VK_CONTROL, VK_MENU, 'B'}, hidden, 3000), "Ctrl+Alt+B hides the window again");
  Report(Chord({VK_CONTROL, VK_MENU, 'Z'}, visible, 3000), "with the hot key another program's, Ctrl+Alt+Z shows the window");
  if (owned) ::UnregisterHotKey(pattern.window, kOtherProgramsHotKey);

  EndWithQuitChord(magnifier, "Ctrl+Alt+X ends the process");
  return failures ? 1 : 0;
}

// ---- ticks: twenty a second ------------------------------------------------------------------

double Milliseconds() {
  static const double perMillisecond = [] {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart / 1000.0;
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return now.QuadPart / perMillisecond;
}

// The pointer sweeps to and fro by a pixel every 2 ms, so that every tick moves the window: each
// change of the window's place is a tick. 100 ticks must take 5 s within 5 %, and the window
// must answer messages meanwhile.
int Ticks(const std::wstring& executable) {
  ShowPattern();
  Magnifier magnifier = Start(executable);
  ::SetForegroundWindow(pattern.window);
  // Settled beside the sweep's start first: a tick sets the window's left and then its top, and
  // a tick that changes both could be seen twice.
  ::SetCursorPos(200, 300);
  Pump(300);
  constexpr int kTicks = 100;
  constexpr double kGiveUpAfter = 15000;
  std::vector<double> ticks;
  int asked = 0, unanswered = 0;
  double slowestAnswer = 0, lastAsked = 0;
  RECT last{};
  ::GetWindowRect(magnifier.window, &last);
  const double start = Milliseconds();
  while (static_cast<int>(ticks.size()) <= kTicks && Milliseconds() - start < kGiveUpAfter) {
    const double now = Milliseconds();
    const int step = static_cast<int>((now - start) / 2) % 800;
    ::SetCursorPos(200 + (step < 400 ? step : 800 - step), 300);
    RECT frame{};
    ::GetWindowRect(magnifier.window, &frame);
    if (!::EqualRect(&frame, &last)) {
      ticks.push_back(Milliseconds());
      last = frame;
    }
    if (now - lastAsked >= 500) {
      DWORD_PTR ignored = 0;
      const double before = Milliseconds();
      ++asked;
      if (!::SendMessageTimeoutW(magnifier.window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored)) ++unanswered;
      slowestAnswer = std::max(slowestAnswer, Milliseconds() - before);
      lastAsked = Milliseconds();
    }
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::Sleep(1);
  }
  const bool counted = static_cast<int>(ticks.size()) > kTicks;
  const double took = counted ? ticks[kTicks] - ticks[0] : 0;
  double shortest = 1e9, longest = 0;
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    shortest = std::min(shortest, ticks[i] - ticks[i - 1]);
    longest = std::max(longest, ticks[i] - ticks[i - 1]);
  }
  Report(counted && std::abs(took - 5000) <= 250,
         "%d ticks take %.0f ms, expected 5000 within 5 %% (%zu seen; between two: %.1f to %.1f ms)", kTicks, took,
         ticks.size() ? ticks.size() - 1 : 0, shortest, longest);
  Report(asked > 0 && unanswered == 0, "the window answers while ticking (%d of %d messages, slowest %.1f ms)",
         asked - unanswered, asked, slowestAnswer);
  Report(Running(magnifier), "Lupinara.exe is still running");
  Stop(magnifier);
  return failures ? 1 : 0;
}

// ---- keys: tab order, the snapshot button, the error dialog ---------------------------------

HWND FocusOf(const Magnifier& magnifier) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return ::GetGUIThreadInfo(magnifier.process.dwThreadId, &info) ? info.hwndFocus : nullptr;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = L"";
  if (window) ::GetClassNameW(window, name, 64);
  return name;
}

std::wstring TextOf(HWND window) {
  wchar_t text[512] = L"";
  DWORD_PTR ignored = 0;
  if (window)
    ::SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &ignored);
  return text;
}

// "Button1", "Edit", "LupinaraViewer"...: the focused control as the checks name it.
std::wstring FocusName(const Magnifier& magnifier) {
  const HWND focus = FocusOf(magnifier);
  if (!focus) return L"nothing";
  if (focus == magnifier.window) return L"the window";
  const std::wstring kind = ClassOf(focus);
  if (_wcsicmp(kind.c_str(), L"Button") == 0) return TextOf(focus);
  if (_wcsicmp(kind.c_str(), L"Edit") == 0) {
    // Edit1 and Edit2 differ only in their place: 136 and 248 units from the left.
    RECT frame{};
    ::GetWindowRect(focus, &frame);
    POINT at{frame.left, frame.top};
    ::ScreenToClient(magnifier.window, &at);
    return at.x == 136 ? L"Edit1" : at.x == 248 ? L"Edit2" : L"an edit box at " + std::to_wstring(at.x);
  }
  return kind;
}

std::vector<BYTE> ReadFile(const wchar_t* name) {
  std::vector<BYTE> bytes;
  if (FILE* file = _wfopen(name, L"rb")) {
    BYTE buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + read);
    std::fclose(file);
  }
  return bytes;
}

void WriteText(const std::wstring& name, const char* text) {
  if (FILE* file = _wfopen(name.c_str(), L"wb")) {
    std::fputs(text, file);
    std::fclose(file);
  }
}

std::string ReadText(const std::wstring& name) {
  const std::vector<BYTE> bytes = ReadFile(name.c_str());
  return std::string(bytes.begin(), bytes.end());
}

std::uint32_t BigEndian(const std::vector<BYTE>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

constexpr wchar_t kSnapshotPng[] = L"pf24bitFMXBITMAP.png";
constexpr wchar_t kSnapshotBmp[] = L"pf24bitVCLBITMAP.png";

// The two snapshot files of the block at (400, 300): a 200 x 100 PNG and the BMP form under a
// name that also ends in .png, whose pixels are the pattern there.
void CheckSnapshot(const char* how) {
  const std::vector<BYTE> png = ReadFile(kSnapshotPng);
  const BYTE signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const bool isPng = png.size() > 24 && std::equal(signature, signature + 8, png.begin());
  Report(isPng && BigEndian(png, 16) == 200 && BigEndian(png, 20) == 100, "%s: %ls is a 200 x 100 PNG image", how,
         kSnapshotPng);
  const std::vector<BYTE> bmp = ReadFile(kSnapshotBmp);
  const bool isBmp = bmp.size() == 54 + 200 * 100 * 3 && bmp[0] == 'B' && bmp[1] == 'M';
  int wrong = 0;
  if (isBmp) {
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 200; ++x) {
        const BYTE* pixel = &bmp[54 + (99 - y) * 600 + x * 3];
        wrong +=
            (std::uint32_t{pixel[2]} << 16 | std::uint32_t{pixel[1]} << 8 | pixel[0]) != PatternRgb(400 + x, 300 + y);
      }
    }
  }
  Report(isBmp && wrong == 0, "%s: %ls is the 24-bit BMP of the screen at (400, 300) (%d pixels differ)", how,
         kSnapshotBmp, wrong);
  ::DeleteFileW(kSnapshotPng);
  ::DeleteFileW(kSnapshotBmp);
}

bool SnapshotWritten() {
  return ::GetFileAttributesW(kSnapshotPng) != INVALID_FILE_ATTRIBUTES &&
         ::GetFileAttributesW(kSnapshotBmp) != INVALID_FILE_ATTRIBUTES;
}

// The text of the dialog's message: its static control that is not the icon.
std::wstring DialogMessage(HWND dialog) {
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 &&
        (::GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
      return TextOf(child);
  }
  return L"";
}

HWND FindDialog(DWORD processId) {
  return FindWindowOf(processId, [](HWND window) { return ClassOf(window) == L"#32770"; });
}

int KeysCheck(const std::wstring& executable) {
  ShowPattern();
  Magnifier magnifier = Start(executable);
  // The window lies well away from the snapshot's block at (400, 300).
  ::SetCursorPos(0, 0);
  Pump(300);
  ::SetForegroundWindow(magnifier.window);
  Report(WaitFor([&] { return ::GetForegroundWindow() == magnifier.window; }, 3000),
         "the magnifier is the active window");
  Report(FocusName(magnifier) == L"the window", "no control has the focus yet (%ls has)", FocusName(magnifier).c_str());

  // Tab visits the controls in their tab order; the label is passed over.
  const wchar_t* order[] = {L"Button1", L"LupinaraViewer", L"Edit1", L"Edit2", L"Button1"};
  for (const wchar_t* expected : order) {
    Keys({VK_TAB}, true);
    Keys({VK_TAB}, false);
    const bool reached = WaitFor([&] { return FocusName(magnifier) == expected; }, 2000);
    Report(reached, "Tab gives the focus to %ls (%ls has it)", expected, FocusName(magnifier).c_str());
  }
  Keys({VK_SHIFT, VK_TAB}, true);
  Keys({VK_SHIFT, VK_TAB}, false);
  const bool back = WaitFor([&] { return FocusName(magnifier) == L"Edit2"; }, 2000);
  Report(back, "Shift+Tab goes back to Edit2 (%ls has it)", FocusName(magnifier).c_str());
  Keys({VK_TAB}, true);
  Keys({VK_TAB}, false);
  WaitFor([&] { return FocusName(magnifier) == L"Button1"; }, 2000);

  // Space and Enter press the focused button: the snapshot.
  Keys({VK_SPACE}, true);
  Keys({VK_SPACE}, false);
  Report(WaitFor(SnapshotWritten, 5000), "Space presses Button1: the snapshot files are written");
  Pump(300);
  CheckSnapshot("Space");
  Keys({VK_RETURN}, true);
  Keys({VK_RETURN}, false);
  Report(WaitFor(SnapshotWritten, 5000), "Enter presses Button1: the snapshot files are written");
  Pump(300);
  CheckSnapshot("Enter");

  // A folder in the way of the first file makes the snapshot fail: the error dialog.
  ::CreateDirectoryW(kSnapshotPng, nullptr);
  Keys({VK_SPACE}, true);
  Keys({VK_SPACE}, false);
  HWND dialog = nullptr;
  Report(WaitFor([&] { return (dialog = FindDialog(magnifier.process.dwProcessId)) != nullptr; }, 5000),
         "a failed snapshot opens an error dialog");
  if (dialog) {
    Report(::GetWindow(dialog, GW_OWNER) == magnifier.window, "the dialog belongs to the magnifier's window");
    bool icon = false;
    int buttons = 0;
    std::wstring buttonText;
    for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      const std::wstring kind = ClassOf(child);
      if (_wcsicmp(kind.c_str(), L"Static") == 0) {
        icon |= (::GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
      } else if (_wcsicmp(kind.c_str(), L"Button") == 0 && ::IsWindowVisible(child)) {
        ++buttons;
        buttonText = TextOf(child);
      }
    }
    Report(icon, "the dialog shows an icon");
    Report(DialogMessage(dialog).find(kSnapshotPng) != std::wstring::npos, "the dialog's message names %ls",
           kSnapshotPng);
    Report(buttons == 1 && buttonText == L"OK", "the dialog has one button, OK (%d, \"%ls\")", buttons,
           buttonText.c_str());
    // The ticks go on behind the dialog.
    ::SetCursorPos(100, 100);
    RECT frame{};
    const bool followed = WaitFor(
        [&] {
          ::GetWindowRect(magnifier.window, &frame);
          return frame.left == 185 && frame.top == 145;
        },
        3000);
    Report(followed, "the window follows the pointer while the dialog is open: (%ld, %ld)", frame.left, frame.top);
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    Report(WaitFor([&] { return !::IsWindow(dialog); }, 3000), "OK closes the dialog");
  }
  ::RemoveDirectoryW(kSnapshotPng);

  // A snapshot file the user made read-only is kept, and the dialog says so. Wine's MoveFileEx
  // would replace it, Windows' would not.
  WriteText(kSnapshotPng, "the user's");
  ::SetFileAttributesW(kSnapshotPng, FILE_ATTRIBUTE_READONLY);
  // With the dialog gone the window itself has the focus; Tab gives it to Button1 again.
  Keys({VK_TAB}, true);
  Keys({VK_TAB}, false);
  const bool focused = WaitFor([&] { return FocusName(magnifier) == L"Button1"; }, 2000);
  Report(focused, "Tab gives Button1 the focus (%ls has it)", FocusName(magnifier).c_str());
  Keys({VK_SPACE}, true);
  Keys({VK_SPACE}, false);
  dialog = nullptr;
  Report(WaitFor([&] { return (dialog = FindDialog(magnifier.process.dwProcessId)) != nullptr; }, 5000),
         "a read-only %ls makes the snapshot fail with an error dialog", kSnapshotPng);
  if (dialog) {
    const std::wstring message = DialogMessage(dialog);
    Report(message.find(std::wstring(kSnapshotPng) + L"\": the file is read-only") != std::wstring::npos,
           "the dialog says that %ls is read-only: \"%ls\"", kSnapshotPng, message.c_str());
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    WaitFor([&] { return !::IsWindow(dialog); }, 3000);
  }
  Report(ReadText(kSnapshotPng) == "the user's" && (::GetFileAttributesW(kSnapshotPng) & FILE_ATTRIBUTE_READONLY),
         "the read-only file is kept as it was");
  ::SetFileAttributesW(kSnapshotPng, FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(kSnapshotPng);
  ::DeleteFileW(kSnapshotBmp);

  ::SetCursorPos(50, 60);
  Report(WaitFor(
             [&] {
               RECT frame{};
               ::GetWindowRect(magnifier.window, &frame);
               return frame.left == 135 && frame.top == 105;
             },
             3000) &&
             Running(magnifier),
         "the magnifier goes on after the error");

  // Hidden and shown again by the chords while another window has the keyboard, the magnifier
  // has it once more: Tab and Space take the snapshot. While hidden it holds Ctrl+Alt+Z as a hot
  // key, since on Windows only the program that received the last input may take the keyboard.
  ::SetForegroundWindow(pattern.window);
  Report(WaitFor([] { return ::GetForegroundWindow() == pattern.window; }, 3000),
         "the driver's window has the keyboard");
  Report(ShowHotKeyIsFree(), "shown, the magnifier leaves Ctrl+Alt+Z to other programs");
  const auto hidden = [&] { return !::IsWindowVisible(magnifier.window); };
  Report(Chord({VK_CONTROL, VK_MENU, 'B'}, hidden, 3000), "Ctrl+Alt+B hides the window");
  Report(!ShowHotKeyIsFree(), "hidden, the magnifier holds Ctrl+Alt+Z as a hot key");
  Report(Chord({VK_CONTROL, VK_MENU, 'Z'}, [&] { return !hidden(); }, 3000), "Ctrl+Alt+Z shows the window");
  Report(WaitFor([&] { return ::GetForegroundWindow() == magnifier.window; }, 2000),
         "shown again, the magnifier is the active window");
  Report(ShowHotKeyIsFree(), "shown again, the magnifier has given Ctrl+Alt+Z back");
  Keys({VK_TAB}, true);
  Keys({VK_TAB}, false);
  Report(WaitFor([&] { return FocusName(magnifier) == L"Button1"; }, 2000), "Tab gives Button1 the focus (%ls has it)",
         FocusName(magnifier).c_str());
  Keys({VK_SPACE}, true);
  Keys({VK_SPACE}, false);
  Report(WaitFor(SnapshotWritten, 5000), "Space after hiding and showing: the snapshot files are written");
  Pump(300);
  CheckSnapshot("Space after hiding and showing");
  Stop(magnifier);
  return failures ? 1 : 0;
}

// ---- start-up file copy ----------------------------------------------------------------------

constexpr wchar_t kPartialSuffix[] = L".lupinara-partial";

// Files under `folder`, searched through every sub-folder, whose names end in the suffix of the
// magnifier's temporary files.
int CountPartialCopies(const std::wstring& folder) {
  int count = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  const std::wstring suffix = kPartialSuffix;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      count += CountPartialCopies(folder + L"\\" + name);
    else if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      ++count;
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return count;
}

bool Exists(const std::wstring& name) { return ::GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A StartUp folder beside the executable is copied into the roaming application-data folder at
// start, sub-folders and names in any script included; a file that is there already stays.
// run-wine-test.sh has put Unix links into it, which Wine follows: app\StartUp\self -> .,
// app\StartUp\サブ\up -> .., app\StartUp\outside -> a folder beside app, app\StartUp\linked.txt ->
// a file there, app\StartUp\dangling -> nowhere. No linked folder is entered, so the loops end at
// once and the folder outside is not copied; the linked file is copied. What an earlier copy
// left half-made is removed.
int StartupCheck(const std::wstring& executable) {
  const wchar_t* appDataVariable = _wgetenv(L"APPDATA");
  const std::wstring appData = appDataVariable ? appDataVariable : L"";
  Report(!appData.empty(), "the roaming application-data folder is %ls", appData.c_str());
  if (appData.empty()) return 1;
  ::CreateDirectoryW(appData.c_str(), nullptr);
  WriteText(appData + L"\\a.txt", "kept");
  const std::wstring subFolder = appData + L"\\\u30b5\u30d6";  // サブ
  ::CreateDirectoryW(subFolder.c_str(), nullptr);
  WriteText(appData + L"\\.a.txt.0123456789abcdef" + kPartialSuffix, "half");
  WriteText(subFolder + L"\\.b.txt.fedcba9876543210" + kPartialSuffix, "half");
  Report(CountPartialCopies(appData) == 2, "two half-made copies of an earlier start are in place");

  ::CreateDirectoryW(L"app", nullptr);
  if (!::CopyFileW(executable.c_str(), L"app\\Lupinara.exe", FALSE)) Fatal("copying Lupinara.exe");
  ::CreateDirectoryW(L"app\\StartUp", nullptr);
  ::CreateDirectoryW(L"app\\StartUp\\\u30b5\u30d6", nullptr);                // サブ
  ::CreateDirectoryW(L"app\\StartUp\\\u30b5\u30d6\\\u6df1\u3044", nullptr);  // サブ\深い
  WriteText(L"app\\StartUp\\a.txt", "new");
  WriteText(L"app\\StartUp\\\u30ce\u30fc\u30c8.txt", "note");  // ノート.txt
  WriteText(L"app\\StartUp\\\u30b5\u30d6\\b.txt", "b");
  WriteText(L"app\\StartUp\\\u30b5\u30d6\\\u6df1\u3044\\c.txt", "c");

  Report(ReadText(L"app\\StartUp\\\u30ce\u30fc\u30c8.txt") == "note" &&
             ReadText(L"app\\StartUp\\\u30b5\u30d6\\\u6df1\u3044\\c.txt") == "c",
         "the StartUp folder beside the executable is ready");
  Report(ReadText(L"app\\StartUp\\self\\self\\a.txt") == "new" &&
             ReadText(L"app\\StartUp\\\u30b5\u30d6\\up\\a.txt") == "new" &&
             Exists(L"app\\StartUp\\outside\\big.txt") && ReadText(L"app\\StartUp\\linked.txt") == "linked",
         "the links in the StartUp folder lead where they should");

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE errorOutput = ::CreateFileW(L"startup-stderr.txt", GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (errorOutput == INVALID_HANDLE_VALUE) Fatal("making startup-stderr.txt");
  wchar_t copied[MAX_PATH];
  ::GetFullPathNameW(L"app\\Lupinara.exe", MAX_PATH, copied, nullptr);
  // Start waits for the window with a deadline: with the loops followed, it would not come.
  Magnifier magnifier = Start(copied, errorOutput);
  ::CloseHandle(errorOutput);
  Report(ReadText(appData + L"\\a.txt") == "kept", "a file that exists already is not overwritten");
  Report(ReadText(appData + L"\\\u30ce\u30fc\u30c8.txt") == "note", "a file with a Japanese name is copied");
  Report(ReadText(subFolder + L"\\b.txt") == "b", "a file in a sub-folder is copied");
  Report(ReadText(subFolder + L"\\\u6df1\u3044\\c.txt") == "c", "a file two folders down is copied");
  Report(ReadText(appData + L"\\linked.txt") == "linked", "a linked file is copied as the file it points to");
  Report(!Exists(appData + L"\\self") && !Exists(subFolder + L"\\up"), "a link to a folder above is not entered");
  Report(!Exists(appData + L"\\outside") && !Exists(appData + L"\\big.txt"),
         "a linked folder outside is not copied");
  Report(!Exists(appData + L"\\dangling"), "a link that leads nowhere is left out");
  const int partial = CountPartialCopies(appData);
  Report(partial == 0, "no half-made copy is left, neither from before nor from this start (%d)", partial);

  // One line on stderr for each linked folder left out.
  const std::string errors = ReadText(L"startup-stderr.txt");
  int notEntered = 0;
  for (std::size_t at = 0; (at = errors.find("not entered", at)) != std::string::npos; ++at) ++notEntered;
  Report(notEntered == 3 && errors.find("\\self\" is a link to a folder") != std::string::npos &&
             errors.find("\\up\" is a link to a folder") != std::string::npos &&
             errors.find("\\outside\" is a link to a folder") != std::string::npos,
         "each linked folder left out is named on stderr:\n%s", errors.c_str());
  Report(Running(magnifier), "Lupinara.exe runs after the copy");
  Stop(magnifier);
  return failures ? 1 : 0;
}

// ---- demo: a picture of the magnifier at work, for the README --------------------------------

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
  return failures ? 1 : 0;
}

// ---- soak: nothing grows over a long run -------------------------------------------------------
// The magnifier makes and frees its working objects every tick, so one that is not freed shows
// within a few hundred ticks. The soak reads what the process holds after a warm-up and again at
// the end, and compares. Each figure is first tried on the driver itself, making a known number
// of the things it counts: a figure this Wine does not report is printed as such and not used.

struct CloseHandleRelease {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
struct DeleteObjectRelease {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
struct DestroyWindowRelease {
  void operator()(HWND window) const { ::DestroyWindow(window); }
};
struct VirtualFreeRelease {
  void operator()(void* memory) const { ::VirtualFree(memory, 0, MEM_RELEASE); }
};
using UniqueHandle = std::unique_ptr<void, CloseHandleRelease>;
using UniqueBrush = std::unique_ptr<std::remove_pointer_t<HBRUSH>, DeleteObjectRelease>;
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, DestroyWindowRelease>;
using UniqueMemory = std::unique_ptr<void, VirtualFreeRelease>;

enum Measure { kGuiGdi, kGuiUser, kGdiTable, kWindows, kHandles, kSystemHandles, kWorkingSet, kPrivate, kMeasureCount };

struct MeasureInfo {
  const char* name;
  const char* source;
  bool memory;  // in KiB, with an allowance; counts may not grow at all
};
constexpr MeasureInfo kMeasures[kMeasureCount] = {
    {"GDI objects", "GetGuiResources GR_GDIOBJECTS", false},
    {"USER objects", "GetGuiResources GR_USEROBJECTS", false},
    {"GDI objects", "entries in use in the GDI handle table", false},
    {"windows", "EnumWindows, EnumChildWindows, message-only", false},
    {"handles", "GetProcessHandleCount", false},
    {"handles", "the system's handle list (NtQuerySystemInformation)", false},
    {"working set", "GetProcessMemoryInfo WorkingSetSize", true},
    {"private bytes", "GetProcessMemoryInfo PagefileUsage", true},
};

// Resident and private memory move by a page here and there as heaps and Wine's own caches
// settle; a leak of one refresh's bitmaps (about 620 KiB) every few ticks passes 2 MiB at once.
constexpr long long kMemoryAllowanceKiB = 2048;

using Reading = std::array<long long, kMeasureCount>;  // -1: the figure could not be read
constexpr long long kUnread = -1;

// The process's GDI handle table lies at byte 0xF8 of its 64-bit process environment block;
// entries are 24 bytes, the object's type in byte 14, zero for a free entry.
constexpr std::size_t kPebGdiHandleTable = 0xF8;
constexpr std::size_t kGdiEntrySize = 24;
constexpr std::size_t kGdiEntryType = 14;
constexpr std::size_t kGdiMaxEntries = 0x10000;

long long GdiTableEntriesInUse(HANDLE process) {
  using QueryProcess = LONG(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QueryProcess>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic{};
  ULONG length = 0;
  if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, &length) != 0 || !basic.PebBaseAddress)
    return kUnread;
  std::uint64_t table = 0;
  if (!::ReadProcessMemory(process, reinterpret_cast<const BYTE*>(basic.PebBaseAddress) + kPebGdiHandleTable, &table,
                           sizeof table, nullptr) ||
      !table)
    return kUnread;
  MEMORY_BASIC_INFORMATION region{};
  const auto* start = reinterpret_cast<const BYTE*>(table);
  if (!::VirtualQueryEx(process, start, &region, sizeof region) || region.State != MEM_COMMIT) return kUnread;
  const std::size_t available = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize - start;
  std::vector<BYTE> entries(std::min(available / kGdiEntrySize, kGdiMaxEntries) * kGdiEntrySize);
  if (entries.empty() || !::ReadProcessMemory(process, start, entries.data(), entries.size(), nullptr)) return kUnread;
  long long inUse = 0;
  for (std::size_t at = 0; at < entries.size(); at += kGdiEntrySize) inUse += entries[at + kGdiEntryType] != 0;
  return inUse;
}

// The process's entries in the system's list of open handles.
long long HandlesInSystemList(DWORD processId) {
  using QuerySystem = LONG(NTAPI*)(SYSTEM_INFORMATION_CLASS, void*, ULONG, ULONG*);
  static const auto query = reinterpret_cast<QuerySystem>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
  if (!query) return kUnread;
  std::vector<BYTE> buffer(1 << 16);
  for (;;) {
    ULONG needed = 0;
    const LONG status = query(SystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
      continue;
    }
    if (status != 0) return kUnread;
    break;
  }
  const auto* list = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
  long long count = 0;
  for (ULONG i = 0; i < list->Count; ++i) count += list->Handle[i].OwnerPid == processId;
  return count;
}

// Every window of the process: top-level ones with their children, and message-only ones.
struct WindowCount {
  DWORD processId;
  long long windows = 0;
};

BOOL CALLBACK CountChild(HWND, LPARAM data) {
  ++reinterpret_cast<WindowCount*>(data)->windows;
  return TRUE;
}

BOOL CALLBACK CountTopLevel(HWND window, LPARAM data) {
  auto* count = reinterpret_cast<WindowCount*>(data);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == count->processId) {
    ++count->windows;
    ::EnumChildWindows(window, CountChild, data);
  }
  return TRUE;
}

long long WindowsOf(DWORD processId) {
  WindowCount count{processId};
  ::EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&count));
  for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window;
       window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
    CountTopLevel(window, reinterpret_cast<LPARAM>(&count));
  }
  return count.windows;
}

Reading Read(HANDLE process, DWORD processId) {
  Reading reading;
  reading.fill(kUnread);
  reading[kGuiGdi] = ::GetGuiResources(process, GR_GDIOBJECTS);
  reading[kGuiUser] = ::GetGuiResources(process, GR_USEROBJECTS);
  reading[kGdiTable] = GdiTableEntriesInUse(process);
  reading[kWindows] = WindowsOf(processId);
  DWORD handles = 0;
  if (::GetProcessHandleCount(process, &handles)) reading[kHandles] = handles;
  reading[kSystemHandles] = HandlesInSystemList(processId);
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
    reading[kWorkingSet] = static_cast<long long>(memory.WorkingSetSize / 1024);
    reading[kPrivate] = static_cast<long long>(memory.PagefileUsage / 1024);
  }
  return reading;
}

// Something made in the driver's own process to see which figures move: `count` of them, or
// `count` KiB; what `make` returns holds them until it goes.
struct Probe {
  const char* what;
  std::vector<Measure> measures;
  long long count;
  std::function<std::shared_ptr<void>()> make;
};

// Tries every figure on the driver's own process, through a real handle as for the magnifier
// (the pseudo-handle of the current process takes other paths in Wine). A count must move by
// exactly what was made and come back when it is freed; memory must grow by most of what was
// written. Returns which figures this Wine reports.
std::array<bool, kMeasureCount> CheckWhatWineReports() {
  const DWORD self = ::GetCurrentProcessId();
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, self));
  if (!process) Fatal("opening the driver's own process");
  constexpr int kMade = 8;
  constexpr std::size_t kBytes = 32u << 20;
  const Probe probes[] = {
      {"8 brushes",
       {kGuiGdi, kGdiTable},
       kMade,
       [] {
         auto brushes = std::make_shared<std::vector<UniqueBrush>>();
         for (int i = 0; i < kMade; ++i) brushes->emplace_back(::CreateSolidBrush(RGB(i, 2 * i, 3 * i)));
         return std::shared_ptr<void>(brushes);
       }},
      {"8 windows",
       {kGuiUser, kWindows},
       kMade,
       [] {
         auto windows = std::make_shared<std::vector<UniqueWindow>>();
         for (int i = 0; i < kMade; ++i) {
           windows->emplace_back(
               ::CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
         }
         return std::shared_ptr<void>(windows);
       }},
      {"8 events",
       {kHandles, kSystemHandles},
       kMade,
       [] {
         auto events = std::make_shared<std::vector<UniqueHandle>>();
         for (int i = 0; i < kMade; ++i) events->emplace_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
         return std::shared_ptr<void>(events);
       }},
      {"32 MiB written",
       {kWorkingSet, kPrivate},
       kBytes / 1024,
       [] {
         auto memory =
             std::make_shared<UniqueMemory>(::VirtualAlloc(nullptr, kBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
         if (!*memory) Fatal("committing 32 MiB");
         for (std::size_t at = 0; at < kBytes; at += 4096) static_cast<volatile BYTE*>(memory->get())[at] = 1;
         return std::shared_ptr<void>(memory);
       }},
  };

  // What Wine makes on first use stays out of the counts: the objects of the first reading (the
  // screen's device contexts and regions), and the thread's input-method window, which comes
  // with its first window and goes with its last: one window is kept for the whole check.
  Read(process.get(), self);
  const UniqueWindow keeper(
      ::CreateWindowExW(0, L"Static", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
  std::array<bool, kMeasureCount> reported{};
  for (const Probe& probe : probes) {
    probe.make();
    const Reading before = Read(process.get(), self);
    std::shared_ptr<void> made = probe.make();
    const Reading after = Read(process.get(), self);
    made.reset();
    const Reading freed = Read(process.get(), self);
    for (Measure measure : probe.measures) {
      const MeasureInfo& info = kMeasures[measure];
      const long long change = after[measure] - before[measure];
      const bool read = before[measure] != kUnread && after[measure] != kUnread && freed[measure] != kUnread;
      reported[measure] = read && (info.memory ? change >= probe.count * 9 / 10
                                               : change == probe.count && freed[measure] == before[measure]);
      std::printf("note %-13s %-52s %s: %lld, %lld with %s, %lld freed\n", info.name, info.source,
                  reported[measure] ? "reported" : "NOT REPORTED by this Wine", before[measure], after[measure],
                  probe.what, freed[measure]);
    }
  }
  return reported;
}

// The lowest of several readings a little apart. A reading taken inside a tick also sees that
// tick's working objects (up to three GDI objects more) and the memory they use; the lowest of
// five is what the process holds between ticks, at the start and at the end alike, so counts
// need no allowance.
Reading Lowest(const Magnifier& magnifier, const std::function<void()>& between) {
  constexpr int kReadings = 5;
  Reading lowest = Read(magnifier.process.hProcess, magnifier.process.dwProcessId);
  for (int i = 1; i < kReadings; ++i) {
    between();
    const Reading next = Read(magnifier.process.hProcess, magnifier.process.dwProcessId);
    for (int measure = 0; measure < kMeasureCount; ++measure) {
      lowest[measure] =
          lowest[measure] == kUnread || next[measure] == kUnread ? kUnread : std::min(lowest[measure], next[measure]);
    }
  }
  return lowest;
}

// The pointer's wander: mostly anywhere on the screen, often on an edge, now and then in a corner.
class Wander {
 public:
  Wander(RECT screen, unsigned walk) : screen_(screen), random_(walk) {}

  POINT Next() {
    const int right = screen_.right - 1, bottom = screen_.bottom - 1;
    const int kind = Pick(0, 7);
    POINT point{Pick(screen_.left, right), Pick(screen_.top, bottom)};
    if (kind == 0) {
      point = {Pick(0, 1) ? right : screen_.left, Pick(0, 1) ? bottom : screen_.top};
      ++corners;
    } else if (kind <= 2) {
      const int edge = Pick(0, 3);  // left, right, top, bottom
      if (edge < 2)
        point.x = edge == 0 ? screen_.left : right;
      else
        point.y = edge == 2 ? screen_.top : bottom;
      ++edges;
    }
    ++moves;
    return point;
  }
  int moves = 0, edges = 0, corners = 0;

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  RECT screen_;
  std::minstd_rand random_;
};

// Moves the pointer several times a second and presses Ctrl+Alt+B, then Ctrl+Alt+Z, now and then.
class Exercise {
 public:
  Exercise(const Magnifier& magnifier, unsigned walk) : magnifier_(magnifier), wander_(VirtualScreen(), walk) {}

  // Runs for `milliseconds`; with `chords`, hides and shows the window on the way, and leaves
  // it shown at the end.
  void Run(DWORD milliseconds, bool chords) {
    const DWORD start = ::GetTickCount();
    DWORD nextMove = start, nextChord = start + 1000;
    bool hidden = false;
    for (DWORD now = start; now - start < milliseconds; now = ::GetTickCount()) {
      if (static_cast<LONG>(now - nextMove) >= 0) {
        const POINT point = wander_.Next();
        ::SetCursorPos(point.x, point.y);
        nextMove += kMoveMilliseconds;
      }
      // No hiding in the last seconds, so that the window is shown again well before the end.
      if (chords && static_cast<LONG>(now - nextChord) >= 0 && (hidden || now - start + 3000 < milliseconds)) {
        hidden = !hidden;
        Press(hidden);
        nextChord = ::GetTickCount() + (hidden ? 1500 : 3500);
      }
      Pump(10);
    }
    if (hidden) Press(false);
  }

  void Press(bool hide) {
    const auto reached = [&] { return (::IsWindowVisible(magnifier_.window) != FALSE) != hide; };
    ++(hide ? hides : shows);
    // The pointer rests first. Wine takes the state of Ctrl and Alt from the X server when the
    // pointer enters another X window, and the X server never saw keys sent with SendInput: a
    // chord pressed while such an event is on its way is let go at once.
    Pump(300);
    Keys({VK_CONTROL, VK_MENU, static_cast<WORD>(hide ? 'B' : 'Z')}, true);
    const bool done = WaitFor(reached, 3000);
    Keys({VK_CONTROL, VK_MENU, static_cast<WORD>(hide ? 'B' : 'Z')}, false);
    if (!done) ++(hide ? missedHides : missedShows);
  }

  std::function<void()> Pause(DWORD milliseconds) {
    return [this, milliseconds] { Run(milliseconds, false); };
  }

  const Wander& Moves() const { return wander_; }
  int hides = 0, shows = 0, missedHides = 0, missedShows = 0;

 private:
  static constexpr DWORD kMoveMilliseconds = 125;
  const Magnifier& magnifier_;
  Wander wander_;
};

void PrintFigures(const Reading& start, const Reading& end, const std::array<bool, kMeasureCount>& reported) {
  std::printf("\n%-17s %-52s %10s %10s %8s %8s\n", "figure", "source", "start", "end", "growth", "allowed");
  for (int measure = 0; measure < kMeasureCount; ++measure) {
    const MeasureInfo& info = kMeasures[measure];
    char name[32];
    std::snprintf(name, sizeof name, "%s%s", info.name, info.memory ? " KiB" : "");
    if (!reported[measure]) {
      std::printf("%-17s %-52s %10s %10s %8s %8s  not reported by this Wine (reads %lld)\n", name, info.source, "-",
                  "-", "-", "-", end[measure]);
      continue;
    }
    std::printf("%-17s %-52s %10lld %10lld %+8lld %8lld\n", name, info.source, start[measure], end[measure],
                end[measure] - start[measure], info.memory ? kMemoryAllowanceKiB : 0);
  }
  std::printf("\n");
}

int Soak(const std::wstring& executable, int ticks, unsigned walk) {
  constexpr int kTickMilliseconds = 50;  // the magnifier's 20 Hz
  constexpr int kWarmUpTicks = 100;
  if (ticks < 200) {
    std::fprintf(stderr, "soak: at least 200 ticks, so that the chords are pressed a few times\n");
    return 2;
  }
  const std::array<bool, kMeasureCount> reported = CheckWhatWineReports();
  // A soak blind to one kind of leak would pass for the wrong reason.
  Report(reported[kGuiGdi] || reported[kGdiTable], "GDI objects can be counted");
  Report(reported[kGuiUser] || reported[kWindows], "USER objects, or at least windows, can be counted");
  Report(reported[kHandles] || reported[kSystemHandles], "handles can be counted");
  Report(reported[kWorkingSet] && reported[kPrivate], "working set and private bytes can be read");
  if (failures) return 1;

  ShowPattern();
  Magnifier magnifier = Start(executable);
  std::printf("note soak: %d ticks (%d s at 20 Hz) after a warm-up of %d ticks; pointer walk %u\n", ticks,
              ticks * kTickMilliseconds / 1000, kWarmUpTicks, walk);
  Exercise exercise(magnifier, walk);
  exercise.Run(kWarmUpTicks * kTickMilliseconds, true);
  const Reading start = Lowest(magnifier, exercise.Pause(200));
  exercise.Run(static_cast<DWORD>(ticks) * kTickMilliseconds, true);
  const Reading end = Lowest(magnifier, exercise.Pause(200));
  Report(Running(magnifier), "Lupinara.exe is still running after the soak");

  const Wander& moves = exercise.Moves();
  std::printf("note %d pointer moves (%d on an edge, %d in a corner), %d hides and %d shows\n", moves.moves,
              moves.edges, moves.corners, exercise.hides, exercise.shows);
  Report(exercise.missedHides == 0 && exercise.missedShows == 0,
         "every Ctrl+Alt+B hid the window and every Ctrl+Alt+Z showed it (%d and %d missed)", exercise.missedHides,
         exercise.missedShows);

  PrintFigures(start, end, reported);
  for (int measure = 0; measure < kMeasureCount; ++measure) {
    if (!reported[measure]) continue;
    const MeasureInfo& info = kMeasures[measure];
    const long long growth = end[measure] - start[measure];
    const long long allowed = info.memory ? kMemoryAllowanceKiB : 0;
    Report(growth <= allowed, "%s (%s): %lld%s -> %lld%s, grew by %lld, %lld allowed", info.name, info.source,
           start[measure], info.memory ? " KiB" : "", end[measure], info.memory ? " KiB" : "", growth, allowed);
  }

  // Still following: the window lies beside the pointer's last place.
  ::SetCursorPos(300, 200);
  RECT frame{};
  const bool followed = WaitFor(
      [&] {
        ::GetWindowRect(magnifier.window, &frame);
        return ::IsWindowVisible(magnifier.window) && frame.left == 385 && frame.top == 245;
      },
      3000);
  Report(followed, "after the soak the shown window follows the pointer: (%ld, %ld), expected (385, 245)", frame.left,
         frame.top);
  Pump(300);
  EndWithQuitChord(magnifier, "Ctrl+Alt+X then ends it");
  return failures ? 1 : 0;
}

// ---- resources ----------------------------------------------------------------------------

std::wstring VersionString(const std::vector<BYTE>& block, const wchar_t* name) {
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof *translation)
    return L"";
  wchar_t path[128];
  std::swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language, translation->codePage, name);
  wchar_t* value = nullptr;
  if (!::VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length) || !value) return L"";
  return value;
}

int Resources(const std::wstring& executable) {
  HMODULE module =
      ::LoadLibraryExW(executable.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) Fatal("loading Lupinara.exe's resources");

  // The manifest: per-monitor DPI awareness v2, common controls 6, asInvoker, the systems.
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  std::string manifest;
  if (found) {
    const char* text = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    if (text) manifest.assign(text, ::SizeofResource(module, found));
  }
  Report(!manifest.empty(), "the executable has a manifest");
  const char* expected[] = {
      "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
      "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}",  // Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10
  };
  for (const char* part : expected) Report(manifest.find(part) != std::string::npos, "the manifest says %s", part);

  // The version resource.
  DWORD ignored = 0;
  std::vector<BYTE> block(::GetFileVersionInfoSizeW(executable.c_str(), &ignored));
  const bool hasVersion =
      !block.empty() && ::GetFileVersionInfoW(executable.c_str(), 0, static_cast<DWORD>(block.size()), block.data());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  const bool hasFixed =
      hasVersion && ::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed;
  Report(hasFixed && fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0 &&
             fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0,
         "file and product version are 1.0.0.0");
  if (hasVersion) {
    Report(VersionString(block, L"FileDescription") == L"Lupinara", "the file description is \"Lupinara\"");
    Report(VersionString(block, L"ProductName") == L"Lupinara", "the product name is \"Lupinara\"");
  } else {
    Report(false, "the executable has a version resource");
  }

  // The icon MAINICON, with a picture for the small and the large size.
  HRSRC group = ::FindResourceW(module, L"MAINICON", MAKEINTRESOURCEW(14));
  Report(group != nullptr, "the executable has the icon MAINICON");
  if (group) {
    auto* directory = static_cast<BYTE*>(::LockResource(::LoadResource(module, group)));
    for (int size : {16, 32}) {
      const int id = ::LookupIconIdFromDirectoryEx(directory, TRUE, size, size, LR_DEFAULTCOLOR);
      HRSRC image = id ? ::FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)) : nullptr;
      HICON icon = image ? ::CreateIconFromResourceEx(static_cast<BYTE*>(::LockResource(::LoadResource(module, image))),
                                                      ::SizeofResource(module, image), TRUE, 0x00030000, size, size,
                                                      LR_DEFAULTCOLOR)
                         : nullptr;
      ICONINFO info{};
      BITMAP bitmap{};
      const bool made = icon && ::GetIconInfo(icon, &info) &&
                        ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
      Report(made && bitmap.bmWidth == size, "MAINICON has a %d x %d picture", size, size);
      if (info.hbmColor) ::DeleteObject(info.hbmColor);
      if (info.hbmMask) ::DeleteObject(info.hbmMask);
      if (icon) ::DestroyIcon(icon);
    }
  }
  ::FreeLibrary(module);
  return failures ? 1 : 0;
}

void BecomePerMonitorAware() {
  // Device pixels everywhere, as the magnifier sees them. Looked up because older systems lack it.
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto set = reinterpret_cast<SetContext>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (!set || !set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) ::SetProcessDPIAware();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  BecomePerMonitorAware();
  const std::wstring check = argc > 1 ? argv[1] : L"";
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: LupinaraWineDriver follow|chords|ticks|keys|startup|resources|demo <Lupinara.exe> [dpi]\n"
                 "       LupinaraWineDriver soak <Lupinara.exe> <dpi> <ticks> [walk]\n");
    return 2;
  }
  const std::wstring executable = argv[2];
  if (check == L"follow") return Follow(executable, argc > 3 ? _wtoi(argv[3]) : 96);
  if (check == L"chords") return Chords(executable);
  if (check == L"resources") return Resources(executable);
  if (check == L"keys") return KeysCheck(executable);
  if (check == L"ticks") return Ticks(executable);
  if (check == L"startup") return StartupCheck(executable);
  if (check == L"fastpointer") return FastPointer(executable);
  if (check == L"demo") return Demo(executable);
  if (check == L"soak" && argc > 4) {
    const unsigned walk = argc > 5 ? static_cast<unsigned>(_wtoi(argv[5])) : ::GetTickCount();
    return Soak(executable, _wtoi(argv[4]), walk);
  }
  std::fprintf(stderr, "unknown check\n");
  return 2;
}
