// What the checks of the Wine test driver share: reporting, the pattern and its window, reading the
// screen, starting and stopping the magnifier, comparing its picture, sending keys, small files.

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Support.h"

namespace driver {

namespace {

// Raised by Report for each failed check and read by ExitCode and AnyFailed. Nothing sets it back,
// so one failure decides the run's exit code.
int failures = 0;

}  // namespace

// Takes a printf format with its arguments. The line is flushed at once, so it is not lost in a
// buffer if the driver ends abruptly in a later check.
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

// GetLastError is read while the arguments are built, before any printing can change it, so call
// this straight after the call that failed. std::exit destroys no local objects: owners on the
// stack do not release what they hold.
[[noreturn]] void Fatal(const char* what) {
  Report(false, "%s (error %lu)", what, static_cast<unsigned long>(::GetLastError()));
  std::exit(1);
}

// Runs at least one round, even for 0 milliseconds. The unsigned subtraction of tick counts stays
// right when the counter wraps to zero: a start of 0xFFFFFFF0 and a current count of 0x10 give 32.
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

// The condition is tested before the time, so it is tried at least once and once more after the
// last wait. Pumping between tries keeps the pattern window painting, so a condition may depend on
// what the screen shows.
bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (::GetTickCount() - start >= milliseconds) return false;
    Pump(20);
  }
}

int ExitCode() { return failures ? 1 : 0; }

bool AnyFailed() { return failures != 0; }

// ---- the pattern ----------------------------------------------------------------------------
// Ramps of 32 pixels in red (along x) and green (along y); blue numbers the 32-pixel tile. Every
// pixel of a 512-pixel square has its own colour, a one-pixel shift changes red or green by 7,
// and smoothing keeps a ramp's values, so the magnified picture can be compared with what lies
// under the pointer although the magnifier smooths it. No pattern pixel is white or near it.
std::uint32_t PatternRgb(int x, int y) {
  // Masking gives the place within the tile, 0 to 31, so red and green run from 8 to 225. Pixel
  // (33, 2) gets red 8 + 1 * 7 = 15, green 8 + 2 * 7 = 22 and blue 1 * 16 + 0 = 16, which is
  // 0x0F1610.
  const std::uint32_t red = 8 + (x & (kTile - 1)) * kRampStep;
  const std::uint32_t green = 8 + (y & (kTile - 1)) * kRampStep;
  const std::uint32_t blue = ((x / kTile) & 15) * 16 + ((y / kTile) & 15);
  return red << 16 | green << 8 | blue;
}

// Left and top need not be 0 when there are several monitors. Right and bottom lie one past the
// last pixel, as the loops and comparisons here expect.
RECT VirtualScreen() {
  const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  return {left, top, left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
          top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

namespace {

// The bounds are fixed at the first call, so the screen must keep its size for the rest of the
// run.
bool OnScreen(int x, int y) {
  // Asked for every pixel compared: each system metric is a round trip to the Wine server.
  static const RECT screen = VirtualScreen();
  return x >= screen.left && x < screen.right && y >= screen.top && y < screen.bottom;
}

}  // namespace

bool ExpectedAt(int x, int y, std::uint32_t& rgb) {
  // Gives each tile its own number, column * 1000 + row, as long as there are fewer than 1000 rows
  // of tiles. Everything off the screen shares -1.
  auto region = [](int x, int y) { return OnScreen(x, y) ? (x / kTile) * 1000 + y / kTile : -1; };
  // The pixel and its eight neighbours must lie in one region. In the tile that starts at 32, x =
  // 32 and x = 63 are refused because a neighbour belongs to another tile, while 33 to 62 pass.
  // When the answer is false, rgb is left as it was.
  const int here = region(x, y);
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if (region(x + dx, y + dy) != here) return false;
    }
  }
  // Here the whole neighbourhood is off the screen, where the magnifier is expected to show white.
  rgb = here < 0 ? kWhite : PatternRgb(x, y);
  return true;
}

BITMAPINFO BitmapForm(int width, int height, int bitsPerPixel, bool bottomUp) {
  BITMAPINFO form{};
  form.bmiHeader.biSize = sizeof form.bmiHeader;
  form.bmiHeader.biWidth = width;
  // A negative height is how a bitmap header asks for top-down rows. The fields left at zero mean,
  // among others, uncompressed pixels.
  form.bmiHeader.biHeight = bottomUp ? height : -height;
  form.bmiHeader.biPlanes = 1;
  form.bmiHeader.biBitCount = static_cast<WORD>(bitsPerPixel);
  return form;
}

// The pixel memory belongs to the bitmap: `bits` must not be freed, nor used once the returned
// owner is gone.
UniqueBitmap MakeBitmap(HDC context, const BITMAPINFO& form, void*& bits, const char* what) {
  bits = nullptr;
  UniqueBitmap bitmap(::CreateDIBSection(context, &form, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || !bits) Fatal(what);
  return bitmap;
}

// The members are built in the order of their declaration, and this list relies on it: bits_ is
// set to null before MakeBitmap fills it, and the bitmap exists before it is selected. Destruction
// runs backwards, so the bitmap leaves the device context before either is deleted.
ScreenCopy::ScreenCopy(RECT area, int bitsPerPixel, bool bottomUp)
    : form_(BitmapForm(area.right - area.left, area.bottom - area.top, bitsPerPixel, bottomUp)),
      memory_(::CreateCompatibleDC(screen_.get())),
      bitmap_(MakeBitmap(screen_.get(), form_, bits_, "reading the screen: making a bitmap")),
      selection_(memory_.get(), bitmap_.get()) {
  if (!screen_) Fatal("reading the screen: its device context");
  if (!memory_) Fatal("reading the screen: a device context in memory");
  if (!selection_) Fatal("reading the screen: selecting the bitmap");
  // The area's top-left corner lands at (0, 0) of the bitmap. GDI may hold drawing calls back in a
  // batch, so the flush that follows is needed before the pixels are read directly through bits().
  if (!::BitBlt(memory_.get(), 0, 0, area.right - area.left, area.bottom - area.top, screen_.get(), area.left,
                area.top, SRCCOPY))
    Fatal("reading the screen: copying its pixels");
  ::GdiFlush();
}

Pixels ReadScreen(RECT area) {
  Pixels pixels;
  const RECT screen = VirtualScreen();
  // An area wholly off the screen gives an empty result. Otherwise pixels.area is the clipped
  // rectangle, not the one asked for, and At and Contains go on taking screen coordinates.
  if (!::IntersectRect(&pixels.area, &area, &screen)) return pixels;
  const int width = pixels.area.right - pixels.area.left;
  const int height = pixels.area.bottom - pixels.area.top;
  const ScreenCopy copy(pixels.area, 32, false);
  const auto* bits = static_cast<const std::uint32_t*>(copy.bits());
  // Rows of 32-bit pixels need no padding, so width * height values in a row are the whole
  // picture. They are copied because the bitmap goes with `copy` at the end of this function.
  pixels.rgb.assign(bits, bits + static_cast<std::size_t>(width) * height);
  return pixels;
}

// Each colour channel is compared on its own and the top byte is ignored. 0x0F1610 and 0x161610
// differ by 7 in red, so they are near with a tolerance of 7 but not with 6.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  }
  return true;
}

// ---- the Wine session ------------------------------------------------------------------------

void BringUpWineDesktop() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ::DefWindowProcW;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"LupinaraWineDriverFirst";
  if (!::RegisterClassW(&windowClass)) Fatal("registering the class of the session's first window");
  // The error is cleared before each try, so that a failure that sets no error can be told from
  // one that leaves an error code.
  const auto makeFirstWindow = [&] {
    ::SetLastError(ERROR_SUCCESS);
    return UniqueWindow(::CreateWindowExW(0, windowClass.lpszClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr,
                                          nullptr, windowClass.hInstance, nullptr));
  };
  UniqueWindow first = makeFirstWindow();
  // Only a failure without an error code earns a second try, after a second of pumping. A failure
  // with a code goes straight to Fatal below. The window is destroyed when this function returns.
  if (!first && ::GetLastError() == ERROR_SUCCESS) {
    std::printf(
        "note: the session's first window failed with no error (Wine's desktop window: %p); "
        "once more\n",
        static_cast<void*>(::GetDesktopWindow()));
    std::fflush(stdout);
    Pump(1000);
    first = makeFirstWindow();
  }
  if (!first) Fatal("making the session's first window");
}

// ---- the pattern window ---------------------------------------------------------------------

namespace {

// The window's bitmap comes with its creation and is kept in its user data.
LRESULT CALLBACK PatternProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      // This message comes before any painting, so WM_PAINT finds the bitmap in the user data. The
      // default procedure must still run, since its result lets the creation go on.
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_PAINT: {
      // The handle is only borrowed: PatternWindow owns the bitmap and must keep it as long as the
      // window can paint.
      const auto bitmap = reinterpret_cast<HBITMAP>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      PAINTSTRUCT paint;
      HDC context = ::BeginPaint(window, &paint);
      if (!context) Fatal("painting the pattern: BeginPaint");
      {
        // The inner block ends before EndPaint, and by then the bitmap is out of the memory
        // context and that context is deleted.
        const UniqueMemoryContext memory(::CreateCompatibleDC(context));
        if (!memory) Fatal("painting the pattern: a device context in memory");
        const Selection selected(memory.get(), bitmap);
        if (!selected) Fatal("painting the pattern: selecting its bitmap");
        RECT client;
        ::GetClientRect(window, &client);
        if (!::BitBlt(context, 0, 0, client.right, client.bottom, memory.get(), 0, 0, SRCCOPY))
          Fatal("painting the pattern: copying it to the window");
      }
      ::EndPaint(window, &paint);
      return 0;
    }
    // Tells Windows that the background is done. Painting covers the whole client area, so erasing
    // first would only make the window flicker.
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

}  // namespace

PatternWindow::PatternWindow() {
  const RECT screen = VirtualScreen();
  const int width = screen.right - screen.left;
  const int height = screen.bottom - screen.top;
  void* bits = nullptr;
  bitmap_ = MakeBitmap(nullptr, BitmapForm(width, height, 32, false), bits, "making the pattern");
  auto* pixels = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < height; ++y) {
    // The colour comes from the screen position, not from the place in the bitmap, so screen pixel
    // (x, y) shows PatternRgb(x, y) even where the screen starts at a negative coordinate.
    // ExpectedAt relies on this.
    for (int x = 0; x < width; ++x) pixels[y * width + x] = PatternRgb(screen.left + x, screen.top + y);
  }
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = PatternProcedure;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = L"LupinaraWineDriverPattern";
  // The class stays registered after a window goes, so a later PatternWindow finds it there and
  // can use it.
  if (!::RegisterClassW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    Fatal("registering the pattern window's class");
  // bitmap_ must be filled by now: its handle travels as the creation parameter, and the window
  // may paint as soon as it is visible.
  window_.reset(::CreateWindowExW(0, windowClass.lpszClassName, L"Pattern", WS_POPUP | WS_VISIBLE,
                                  screen.left, screen.top, width, height, nullptr, nullptr,
                                  windowClass.hInstance, bitmap_.get()));
  if (!window_) Fatal("making the pattern window");
  ::SetForegroundWindow(window_.get());
  // Gives the window time to come to the front and handle its paint messages before the screen is
  // read.
  Pump(500);
  // The checks below mean something only if the screen shows the pattern.
  const Pixels shown = ReadScreen(screen);
  int wrong = 0;
  // Steps of 97 and 89 are no multiples of the 32-pixel tile, so the samples fall on different
  // places within the tiles. A screen of 1024 x 768 gets 12 x 8 = 96 samples, each compared
  // exactly.
  for (int y = screen.top + 3; y < screen.bottom; y += 97) {
    for (int x = screen.left + 5; x < screen.right; x += 89) wrong += shown.At(x, y) != PatternRgb(x, y);
  }
  Report(wrong == 0, "the screen shows the driver's pattern (%d samples differ)", wrong);
  if (wrong) std::exit(1);
}

// ---- the magnifier's process ------------------------------------------------------------------

namespace {

HWND FindVisibleWindow(DWORD processId) {
  return FindWindowOf(processId, [](HWND window) {
    RECT rect;
    // Windows 100 pixels wide or less are passed over, so that a small visible window of the
    // process is not taken for the magnifier's.
    return ::GetWindowRect(window, &rect) && rect.right - rect.left > 100;
  });
}

// LupinaraWindowsModel.dll beside the driver.
std::wstring ModelLibrary() {
  wchar_t path[MAX_PATH] = L"";
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring library = path;
  // Keeps the folder with its trailing separator. Without any separator, npos + 1 wraps to 0 and
  // just the bare library name remains.
  library.resize(library.find_last_of(L"\\/") + 1);
  return library + L"LupinaraWindowsModel.dll";
}

// Makes the shared section, lets `setup` fill it and loads the model into the suspended process:
// a thread of the process runs LoadLibraryW (kernel32 lies at the same address in every process),
// and the model takes the places of the program's imports before its first instruction runs.
void PutModelInto(Magnifier& magnifier, const ModelSetup& setup) {
  // The name is derived from the process id, so the section belongs to this one magnifier.
  wchar_t name[64];
  model::StateName(magnifier.processId, name);
  // INVALID_HANDLE_VALUE asks for memory backed by the paging file instead of a file. It starts
  // out zeroed, so `setup` only has to set what differs from zero.
  magnifier.modelSection.reset(
      ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(model::State), name));
  if (!magnifier.modelSection) Fatal("making the model's section");
  magnifier.modelView.reset(
      ::MapViewOfFile(magnifier.modelSection.get(), FILE_MAP_WRITE, 0, 0, sizeof(model::State)));
  if (!magnifier.modelView) Fatal("mapping the model's section");
  // Points into modelView and is valid only as long as that view is mapped.
  magnifier.model = static_cast<model::State*>(magnifier.modelView.get());
  // Must come before the library is loaded, so that the settings are in place when the model
  // starts.
  setup(*magnifier.model);

  const std::wstring library = ModelLibrary();
  // Counts the terminating zero, which LoadLibraryW needs to find the end of the name in the other
  // process.
  const SIZE_T bytes = (library.size() + 1) * sizeof(wchar_t);
  void* remote =
      ::VirtualAllocEx(magnifier.process.get(), nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!remote || !::WriteProcessMemory(magnifier.process.get(), remote, library.c_str(), bytes, nullptr))
    Fatal("writing the model's name into the magnifier's process");
  const auto loadLibrary = reinterpret_cast<LPTHREAD_START_ROUTINE>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
  const UniqueHandle loader(
      ::CreateRemoteThread(magnifier.process.get(), nullptr, 0, loadLibrary, remote, 0, nullptr));
  if (!loader) Fatal("starting the model's loader in the magnifier's process");
  if (::WaitForSingleObject(loader.get(), 10000) != WAIT_OBJECT_0) Fatal("waiting for the model to load");
  // The thread's exit code is the low 32 bits of what LoadLibraryW returned, and zero is taken as
  // a failed load. The name's memory is freed only after the thread has ended, because the thread
  // reads it.
  DWORD loaded = 0;
  ::GetExitCodeThread(loader.get(), &loaded);
  ::VirtualFreeEx(magnifier.process.get(), remote, 0, MEM_RELEASE);
  // A loaded library is not enough: the model must also have marked itself attached in the shared
  // section. The error is set by hand because Fatal prints the last one, which may stem from an
  // unrelated call.
  if (!loaded || !magnifier.model->attached) {
    ::SetLastError(ERROR_MOD_NOT_FOUND);
    Fatal("loading LupinaraWindowsModel.dll into the magnifier");
  }
}

}  // namespace

std::vector<std::string> ModelEvents(const Magnifier& magnifier, const char* prefix) {
  std::vector<std::string> events;
  if (!magnifier.model) return events;
  // Read once, so notes added while the loop runs are left for the next call. The count is capped
  // at kMaxEvents to keep the loop inside the array.
  const LONG noted = magnifier.model->eventCount;
  const LONG count = std::min(noted, model::State::kMaxEvents);
  for (LONG i = 0; i < count; ++i) {
    const std::string text(magnifier.model->events[i].text);
    // rfind from position 0 can match only at the start of the text. An empty prefix therefore
    // selects every note.
    if (text.rfind(prefix, 0) == 0) events.push_back(text);
  }
  return events;
}

Magnifier Start(const std::wstring& executable, HANDLE errorOutput, const wchar_t* workingFolder,
                const ModelSetup& model) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // With this flag all three standard handles are taken from the structure, so input and output
  // are passed on as they are. Handle inheritance is switched on only in this case.
  if (errorOutput) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = errorOutput;
  }
  // CreateProcessW may write into the command line, so it needs a buffer of its own. The quotes
  // keep a path with spaces together as the first argument.
  std::wstring commandLine = L"\"" + executable + L"\"";
  PROCESS_INFORMATION started{};
  // By default in the driver's working folder, a temporary one, where a snapshot would land.
  if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, errorOutput != nullptr,
                        model ? CREATE_SUSPENDED : 0, nullptr, workingFolder, &startup, &started))
    Fatal("starting Lupinara.exe");
  Magnifier magnifier;
  magnifier.process.reset(started.hProcess);
  magnifier.thread.reset(started.hThread);
  magnifier.processId = started.dwProcessId;
  magnifier.threadId = started.dwThreadId;
  // With a model the process was created suspended and is resumed only once the model is in place.
  if (model) {
    PutModelInto(magnifier, model);
    ::ResumeThread(magnifier.thread.get());
  }
  const bool shown =
      WaitFor([&] { return (magnifier.window = FindVisibleWindow(magnifier.processId)); }, 30000);
  Report(shown, "Lupinara.exe shows its window");
  // std::exit does not destroy the local `magnifier`, so its owner would not end the process. It
  // is ended by hand here.
  if (!shown) {
    ::TerminateProcess(magnifier.process.get(), 2);
    std::exit(1);
  }
  return magnifier;
}

void Stop(Magnifier& magnifier) {
  // The owner ends a process that still runs, with exit code 3, and closes the handle. The model's
  // section stays mapped, so ModelEvents can still be asked afterwards.
  magnifier.process.reset();
  magnifier.thread.reset();
}

bool Running(const Magnifier& magnifier) {
  // A process handle is signalled once the process has ended, so a wait of zero that times out
  // means it still runs.
  return ::WaitForSingleObject(magnifier.process.get(), 0) == WAIT_TIMEOUT;
}

// ---- windows and dialogs ------------------------------------------------------------------

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = L"";
  if (window) ::GetClassNameW(window, name, 64);
  return name;
}

std::wstring TextOf(HWND window) {
  wchar_t text[512] = L"";
  DWORD_PTR ignored = 0;
  // GetWindowText cannot read a control in another process, so the text is asked for by message.
  // The limit of two seconds keeps a hung magnifier from blocking the driver. A null window or no
  // answer gives an empty text, and a long one is cut to 511 characters.
  if (window)
    ::SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                          &ignored);
  return text;
}

std::wstring DialogMessage(HWND dialog) {
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 &&
        (::GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
      return TextOf(child);
  }
  return L"";
}

HWND FindDialog(DWORD processId) {
  // "#32770" is the system's own class name for dialog boxes.
  return FindWindowOf(processId, [](HWND window) { return ClassOf(window) == L"#32770"; });
}

HWND FindButton1(HWND window) {
  HWND found = nullptr;
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        // The class is tested first, so the slower question for the text goes only to buttons.
        // TRUE continues the search and FALSE ends it at the first match.
        if (_wcsicmp(ClassOf(child).c_str(), L"Button") != 0 || TextOf(child) != L"Button1") return TRUE;
        *reinterpret_cast<HWND*>(data) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// ---- the magnified picture ----------------------------------------------------------------

SIZE Enlarged(double factor) {
  return {static_cast<int>(std::lround(kBlockWidth * factor)),
          static_cast<int>(std::lround(kBlockHeight * factor))};
}

POINT PictureAt(double factor, double scale) {
  // Enlarged 3 times at scale 1, the block is 600 x 150 in a viewer of 800 x 200 and stands at
  // (100, 25). Enlarged 5 times it is 1000 x 250, larger both ways, and stands at (0, 0).
  const SIZE size = Enlarged(factor);
  const int viewerWidth = static_cast<int>(std::lround(kViewerWidth * scale));
  const int viewerHeight = static_cast<int>(std::lround(kViewerHeight * scale));
  return {size.cx < viewerWidth ? (viewerWidth - size.cx) / 2 : 0,
          size.cy < viewerHeight ? (viewerHeight - size.cy) / 2 : 0};
}

PictureCheck CheckPicture(const Pixels& shown, POINT origin, RECT client, int pointerX, int pointerY,
                          double scale, int lens) {
  // Each screen pixel becomes a cell of lens x lens framework units. The smoothing centres its
  // samples, so a quarter into the cell the colour lies between the cell's own screen pixel and
  // its neighbour, within one step of the ramp (kRampStep); a picture taken two or more pixels
  // off, or at another scale, cannot pass.
  const double cell = lens * scale;
  const POINT at = PictureAt(cell, scale);
  PictureCheck check;
  for (int row = 0; row < kBlockHeight && at.y + row * cell < client.bottom; ++row) {
    for (int column = 0; column < kBlockWidth && at.x + column * cell < client.right; ++column) {
      // With a lens of 4 at scale 1, a cell is 4 pixels wide and the picture starts at 0, so
      // column 3 is sampled at 12 + 1 = 13.
      const int x = origin.x + at.x + static_cast<int>(column * cell + cell / 4);
      const int y = origin.y + at.y + static_cast<int>(row * cell + cell / 4);
      // At does not check its bounds, so samples outside the pixels read must be skipped here.
      // This happens where the window reaches past the screen's edge.
      if (x >= origin.x + client.right || y >= origin.y + client.bottom || !shown.Contains(x, y)) continue;
      std::uint32_t expected = 0;
      // The block starts 40 pixels left of the pointer and 20 above it, so the pointer's own pixel
      // is column 40, row 20. Cells whose colour smoothing would mix are not counted, so a result
      // of no wrong cells means something only when `compared` is above zero.
      if (!ExpectedAt(pointerX - 40 + column, pointerY - 20 + row, expected)) continue;
      ++check.compared;
      if (!Near(shown.At(x, y), expected, kRampStep)) {
        // Only the first wrong cell is described; the later ones are just counted.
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

// ---- keys ---------------------------------------------------------------------------------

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
  // Keys go up in the opposite order: Ctrl, Alt, X pressed becomes X, Alt, Ctrl released. The
  // modifiers thus stay down until the main key is up.
  if (!down) std::reverse(inputs.begin(), inputs.end());
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

bool Chord(std::initializer_list<WORD> keys, const std::function<bool()>& until, DWORD milliseconds) {
  Keys(keys, true);
  const bool reached = WaitFor(until, milliseconds);
  // The keys are released whether or not the condition was reached, since keys left down would
  // disturb the checks that follow. The short pump lets the release take effect.
  Keys(keys, false);
  Pump(200);
  return reached;
}

void EndWithQuitChord(Magnifier& magnifier, const char* what) {
  const bool ended = Chord(
      {VK_CONTROL, VK_MENU, 'X'}, [&] { return !Running(magnifier); }, 5000);
  // Must be read before Stop closes the handle. For a process that still runs the code is 259
  // (STILL_ACTIVE), and Stop then ends it.
  DWORD exitCode = 0;
  ::GetExitCodeProcess(magnifier.process.get(), &exitCode);
  Report(ended && exitCode == 0, "%s with exit code 0 (ended %d, code %lu)", what, ended,
         static_cast<unsigned long>(exitCode));
  Stop(magnifier);
}

// ---- files --------------------------------------------------------------------------------

// Empty when the file cannot be read: the checks compare what they read with what they expect.
std::vector<BYTE> ReadFile(const wchar_t* name) {
  std::vector<BYTE> bytes;
  if (const UniqueFile file{_wfopen(name, L"rb")}) {
    BYTE buffer[4096];
    for (size_t read; (read = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;)
      bytes.insert(bytes.end(), buffer, buffer + read);
  }
  return bytes;
}

void WriteText(const std::wstring& name, const char* text) {
  UniqueFile file{_wfopen(name.c_str(), L"wb")};
  // Buffered text may reach the disk only on closing, so the result of fclose counts too.
  // release() hands the file over, so that the owner does not close it a second time.
  const bool written = file && std::fputs(text, file.get()) >= 0 && std::fclose(file.release()) == 0;
  if (!written) Report(false, "writing %ls", name.c_str());
}

// The bytes are taken over unchanged, with no conversion of encoding or line ends. An unreadable
// file gives an empty text, just like an empty one.
std::string ReadText(const std::wstring& name) {
  const std::vector<BYTE> bytes = ReadFile(name.c_str());
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace driver
