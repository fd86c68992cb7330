// What the checks of the Wine test driver share: reporting, the pattern and its window, reading the
// screen, starting and stopping the magnifier, comparing its picture, sending keys, small files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "../model/ModelState.h"

namespace driver {

// ---- owners: one for each kind of handle the driver holds -----------------------------------

struct CloseHandleRelease {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
struct DeleteObjectRelease {
  void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
struct DeleteDCRelease {
  void operator()(HDC context) const { ::DeleteDC(context); }
};
struct DestroyWindowRelease {
  void operator()(HWND window) const { ::DestroyWindow(window); }
};
struct DestroyIconRelease {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct FreeLibraryRelease {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
struct FindCloseRelease {
  void operator()(HANDLE search) const { ::FindClose(search); }
};
struct VirtualFreeRelease {
  void operator()(void* memory) const { ::VirtualFree(memory, 0, MEM_RELEASE); }
};
struct UnmapViewRelease {
  void operator()(void* view) const { ::UnmapViewOfFile(view); }
};
struct FileCloseRelease {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// A check that ends early leaves no magnifier behind: one still running is ended with exit code 3.
struct EndProcessRelease {
  void operator()(HANDLE process) const {
    if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ::TerminateProcess(process, 3);
    ::CloseHandle(process);
  }
};

template <class Handle, class Release>
using Owner = std::unique_ptr<std::remove_pointer_t<Handle>, Release>;
using UniqueHandle = Owner<HANDLE, CloseHandleRelease>;
using UniqueProcess = Owner<HANDLE, EndProcessRelease>;
using UniqueBitmap = Owner<HBITMAP, DeleteObjectRelease>;
using UniqueBrush = Owner<HBRUSH, DeleteObjectRelease>;
using UniqueFont = Owner<HFONT, DeleteObjectRelease>;
using UniqueMemoryContext = Owner<HDC, DeleteDCRelease>;
using UniqueWindow = Owner<HWND, DestroyWindowRelease>;
using UniqueIcon = Owner<HICON, DestroyIconRelease>;
using UniqueModule = Owner<HMODULE, FreeLibraryRelease>;
using UniqueFind = Owner<HANDLE, FindCloseRelease>;
using UniqueMemory = Owner<void*, VirtualFreeRelease>;
using UniqueFile = Owner<std::FILE*, FileCloseRelease>;
using UniqueView = Owner<void*, UnmapViewRelease>;

// The screen's device context, given back with ReleaseDC.
class ScreenContext {
 public:
  ScreenContext() : context_(::GetDC(nullptr)) {}
  ~ScreenContext() {
    if (context_) ::ReleaseDC(nullptr, context_);
  }
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
  HDC get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }

 private:
  HDC context_;
};

// An object selected into a device context for a while; the context's previous one goes back.
class Selection {
 public:
  Selection(HDC context, HGDIOBJ object) : context_(context), previous_(::SelectObject(context, object)) {}
  ~Selection() {
    if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(context_, previous_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  explicit operator bool() const { return previous_ && previous_ != HGDI_ERROR; }

 private:
  HDC context_;
  HGDIOBJ previous_;
};

// ---- reporting and waiting ------------------------------------------------------------------

// One line, "ok" or "FAIL", for each check.
void Report(bool passed, const char* format, ...);
// A failure after which nothing else can be checked: reported with the system's error, and the end.
[[noreturn]] void Fatal(const char* what);
// 0 when every check passed so far, 1 otherwise.
int ExitCode();
bool AnyFailed();

// Lets the driver's own window paint while it waits.
void Pump(DWORD milliseconds);
bool WaitFor(const std::function<bool()>& condition, DWORD milliseconds);

// ---- the Wine session ------------------------------------------------------------------------

// Wine starts its desktop (explorer.exe) for the first window of a session, and that window has
// failed with no error set (once, in CI). The driver makes that window itself, hidden, before any
// check, and once more where it failed so: what a check makes then, the driver's pattern or the
// magnifier's own window, is not the session's first.
void BringUpWineDesktop();

// ---- the pattern and the screen -------------------------------------------------------------

constexpr int kTile = 32;
constexpr int kRampStep = 7;
constexpr std::uint32_t kWhite = 0xFFFFFF;

std::uint32_t PatternRgb(int x, int y);
RECT VirtualScreen();
// What the magnifier should show for screen pixel (x, y), or false where smoothing mixes two
// different things: the seam between two tiles, or the screen's edge.
bool ExpectedAt(int x, int y, std::uint32_t& rgb);
bool Near(std::uint32_t a, std::uint32_t b, int tolerance);

struct Pixels {
  RECT area{};
  std::vector<std::uint32_t> rgb;  // top-down rows of area
  std::uint32_t At(int x, int y) const {
    return rgb[static_cast<std::size_t>(y - area.top) * (area.right - area.left) + (x - area.left)] &
           0xFFFFFF;
  }
  bool Contains(int x, int y) const {
    return x >= area.left && x < area.right && y >= area.top && y < area.bottom;
  }
};

// The form of a device-independent bitmap: top-down rows unless `bottomUp`.
BITMAPINFO BitmapForm(int width, int height, int bitsPerPixel, bool bottomUp);
// A bitmap of that form; `bits` points at its pixels. Fatal, naming `what`, when it cannot be made.
UniqueBitmap MakeBitmap(HDC context, const BITMAPINFO& form, void*& bits, const char* what);

// The screen's pixels in `area` (on the screen), copied into a bitmap of the given form, which can
// be drawn on further through `context()`. Fatal when the screen cannot be read.
class ScreenCopy {
 public:
  ScreenCopy(RECT area, int bitsPerPixel, bool bottomUp);
  HDC context() const { return memory_.get(); }
  const BITMAPINFOHEADER& header() const { return form_.bmiHeader; }
  const void* bits() const { return bits_; }

 private:
  BITMAPINFO form_;
  ScreenContext screen_;
  UniqueMemoryContext memory_;
  void* bits_ = nullptr;
  UniqueBitmap bitmap_;
  Selection selection_;  // the bitmap in memory_, until the copy goes
};

// The screen's pixels in `area`, clipped to the screen.
Pixels ReadScreen(RECT area);

// ---- the pattern window ---------------------------------------------------------------------

// The driver's window over the whole screen, showing the pattern, while it lives.
class PatternWindow {
 public:
  // Covers the screen with the pattern and checks that the screen shows it.
  PatternWindow();
  HWND get() const { return window_.get(); }

 private:
  UniqueBitmap bitmap_;  // painted by the window, so it goes after the window
  UniqueWindow window_;
};

// ---- the magnifier's process ----------------------------------------------------------------

struct Magnifier {
  UniqueProcess process;
  UniqueHandle thread;
  DWORD processId = 0;
  DWORD threadId = 0;
  HWND window = nullptr;
  // The model of Windows in the process (tests/wine/model), when the check asked for one: what
  // it imitates, and what it saw.
  UniqueHandle modelSection;
  UniqueView modelView;
  model::State* model = nullptr;
};

// Says which of Windows' rules the model imitates from the magnifier's start.
using ModelSetup = std::function<void(model::State&)>;
// The model's notes that start with `prefix`, in order.
std::vector<std::string> ModelEvents(const Magnifier& magnifier, const char* prefix);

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

// `errorOutput`, when given, is an inheritable handle that becomes the magnifier's stderr;
// `workingFolder`, when given, the magnifier's working folder instead of the driver's.
// `model`, when given, puts the model of Windows into the process before it runs, set up by it.
Magnifier Start(const std::wstring& executable, HANDLE errorOutput = nullptr,
                const wchar_t* workingFolder = nullptr, const ModelSetup& model = {});
// Ends the magnifier if it still runs and gives its handles back.
void Stop(Magnifier& magnifier);
bool Running(const Magnifier& magnifier);

// ---- windows and dialogs ------------------------------------------------------------------

std::wstring ClassOf(HWND window);
std::wstring TextOf(HWND window);
// The text of a message box's message: its static control that is not the icon.
std::wstring DialogMessage(HWND dialog);
// The process's error dialog (a message box), if one is shown.
HWND FindDialog(DWORD processId);
// The snapshot button among the window's controls.
HWND FindButton1(HWND window);

// ---- the magnified picture ------------------------------------------------------------------

struct PictureCheck {
  int compared = 0;
  int wrong = 0;
  std::string firstWrong;
};

// The magnifier's block in device pixels, and its viewer in units at the client area's top-left.
constexpr int kBlockWidth = 200, kBlockHeight = 50;
constexpr int kViewerWidth = 800, kViewerHeight = 200;
// The lens factor of the window unit (its viewer's BitmapScale, read from Unit1.form when the
// driver is built).
constexpr int kUnitLens = LUPINARA_LENS_FACTOR;

// The size of the block enlarged `factor` times, to the nearest pixel.
SIZE Enlarged(double factor);
// Where the picture enlarged `factor` times stands in the client area at `scale` device pixels a
// unit: at the viewer's top-left, or centred along an axis on which it is smaller than the viewer.
POINT PictureAt(double factor, double scale);

// Compares the window's client area (its top-left at `origin` on the screen, read into `shown`)
// with the block under the pointer at (pointerX, pointerY), enlarged `lens` times by the viewer.
PictureCheck CheckPicture(const Pixels& shown, POINT origin, RECT client, int pointerX, int pointerY,
                          double scale, int lens = kUnitLens);

// ---- keys -----------------------------------------------------------------------------------

void Keys(std::initializer_list<WORD> keys, bool down);
// Holds the keys until `until` holds or `milliseconds` pass, then lets them go.
bool Chord(std::initializer_list<WORD> keys, const std::function<bool()>& until, DWORD milliseconds);
// Presses Ctrl+Alt+X and reports, under `what`, whether the process ended with exit code 0.
void EndWithQuitChord(Magnifier& magnifier, const char* what);

// ---- files ----------------------------------------------------------------------------------

std::vector<BYTE> ReadFile(const wchar_t* name);
void WriteText(const std::wstring& name, const char* text);
std::string ReadText(const std::wstring& name);

}  // namespace driver
