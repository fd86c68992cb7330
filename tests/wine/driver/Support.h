// What the checks of the Wine test driver share: reporting, the pattern and its window, reading the
// screen, starting and stopping the magnifier, comparing its picture, sending keys, small files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace driver {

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
    return rgb[static_cast<std::size_t>(y - area.top) * (area.right - area.left) + (x - area.left)] & 0xFFFFFF;
  }
  bool Contains(int x, int y) const { return x >= area.left && x < area.right && y >= area.top && y < area.bottom; }
};

// The screen's pixels in `area`, clipped to the screen.
Pixels ReadScreen(RECT area);

// ---- the pattern window ---------------------------------------------------------------------

struct PatternWindow {
  HWND window = nullptr;
  HBITMAP bitmap = nullptr;
};
extern PatternWindow pattern;

// Covers the screen with the pattern and checks that the screen shows it.
void ShowPattern();

// ---- the magnifier's process ----------------------------------------------------------------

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

// `errorOutput`, when given, is an inheritable handle that becomes the magnifier's stderr.
Magnifier Start(const std::wstring& executable, HANDLE errorOutput = nullptr);
void Stop(Magnifier& magnifier);
bool Running(const Magnifier& magnifier);

// ---- the magnified picture ------------------------------------------------------------------

struct PictureCheck {
  int compared = 0;
  int wrong = 0;
  std::string firstWrong;
};

// Compares the window's client area (its top-left at `origin` on the screen, read into `shown`)
// with the block under the pointer at (pointerX, pointerY), four times enlarged.
PictureCheck CheckPicture(const Pixels& shown, POINT origin, RECT client, int pointerX, int pointerY, double scale);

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
