// The desktop and keyboard services on Windows: the screen copy with gdi32, the pointer and the
// key state with user32.
#include "win32/Win32Platform.h"

// windows.h comes after the framework's headers: it defines SRCCOPY, VK_CONTROL and VK_MENU as
// macros, which would rewrite the desktop services' own constants of those names.
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "win32/Win32Chords.h"
#include "win32/Win32Moves.h"
#include "win32/Win32Support.h"

namespace framework::backend::win32 {

using desktop::CopyOutcome;
using desktop::DesktopSource;
using desktop::PixelSurface;
using desktop::Point;
using desktop::Size;

namespace {

RECT Intersection(const RECT& a, const RECT& b) {
  RECT result{};
  if (!::IntersectRect(&result, &a, &b)) return RECT{0, 0, 0, 0};
  return result;
}

BOOL CALLBACK CollectMonitor(HMONITOR, ::HDC, LPRECT area, LPARAM list) {
  reinterpret_cast<std::vector<RECT>*>(list)->push_back(*area);
  return TRUE;
}

struct PlacedWindow {
  ::HWND window;
  RECT rect;
};

BOOL CALLBACK CollectVisibleWindow(::HWND window, LPARAM list) {
  RECT rect{};
  if (::IsWindowVisible(window) && ::GetWindowRect(window, &rect))
    reinterpret_cast<std::vector<PlacedWindow>*>(list)->push_back({window, rect});
  return TRUE;
}

bool Overlap(const RECT& a, const RECT& b) {
  RECT ignored{};
  return ::IntersectRect(&ignored, &a, &b) != FALSE;
}

// One refresh at 60 Hz.
constexpr DWORD kOneRefreshMilliseconds = 16;

// The desktop window manager's calls, from dwmapi.dll in System32.
using DwmIsCompositionEnabledFunction = HRESULT(WINAPI*)(BOOL*);
using DwmFlushFunction = HRESULT(WINAPI*)();

class Win32DesktopSource : public DesktopSource {
 public:
  Win32DesktopSource(std::shared_ptr<HeldMoves> moves, std::shared_ptr<HotKeyChords> chords)
      : moves_(std::move(moves)), chords_(std::move(chords)) {}

  CopyOutcome CopyBlock(Point source, const PixelSurface& target, Point at, Size size) override {
    moves_->Send();
    WaitUntilOwnMovesAreShown(RECT{source.X, source.Y, source.X + size.Width, source.Y + size.Height});
    // A copy whose source leaves the screen comes back all black under Wine, also for the part
    // on the screen, and Windows gives black for the part outside; so copy only the part on
    // the virtual screen and leave the rest of the target as it is.
    const RECT screen{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                      ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN),
                      ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    const RECT block =
        Intersection(RECT{source.X, source.Y, source.X + size.Width, source.Y + size.Height}, screen);
    const int width = block.right - block.left;
    const int height = block.bottom - block.top;
    if (width <= 0 || height <= 0) return {};

    // Cleared first: GDI does not always set the last error when it fails, and a reason left by
    // an earlier call would mislead.
    ::SetLastError(ERROR_SUCCESS);
    const win32::WindowDC screenContext(nullptr);
    if (!screenContext.Get()) return CopyOutcome::Failed(win32::LastErrorMessage("GetDC of the screen"));
    const win32::MemoryDC memory(::CreateCompatibleDC(screenContext.Get()));
    if (!memory) return CopyOutcome::Failed(win32::LastErrorMessage("CreateCompatibleDC"));
    BITMAPINFO info = win32::TopDownBitmapInfo(width, height);
    void* bits = nullptr;
    const win32::GdiObject bitmap(
        ::CreateDIBSection(screenContext.Get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits) return CopyOutcome::Failed(win32::LastErrorMessage("CreateDIBSection"));
    {
      const win32::Selection selected(memory.Get(), bitmap.Get());
      if (!selected.Succeeded()) return CopyOutcome::Failed(win32::LastErrorMessage("SelectObject"));
      ::SetLastError(ERROR_SUCCESS);
      if (!::BitBlt(memory.Get(), 0, 0, width, height, screenContext.Get(), block.left, block.top, SRCCOPY))
        return CopyOutcome::Failed(win32::LastErrorMessage("BitBlt from the screen"));
    }
    ::GdiFlush();

    // Between monitors of different sizes the virtual screen has parts that no monitor shows:
    // only what lies on a monitor goes into the target.
    std::vector<RECT> monitors;
    ::EnumDisplayMonitors(nullptr, nullptr, CollectMonitor, reinterpret_cast<LPARAM>(&monitors));
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    for (const RECT& monitor : monitors) {
      const RECT part = Intersection(block, monitor);
      for (int y = part.top; y < part.bottom; ++y) {
        const std::uint8_t* from =
            pixels + (static_cast<std::size_t>(y - block.top) * width + (part.left - block.left)) * 4;
        std::uint8_t* to = target.Pixel(at.X + (part.left - source.X), at.Y + (y - source.Y));
        for (int x = part.left; x < part.right; ++x, from += 4, to += 3) {
          to[0] = from[0];
          to[1] = from[1];
          to[2] = from[2];
        }
      }
    }
    return {};
  }

  Size DesktopSize() override {
    return {::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }

  std::optional<Point> CursorPos() override {
    // Device pixels: the process is per-monitor aware, so nothing is scaled.
    POINT position{};
    if (!::GetCursorPos(&position)) return std::nullopt;
    return Point{position.x, position.y};
  }

  bool IsKeyDown(int virtualKey) override {
    if (chords_->Take(virtualKey)) return true;
    // AltGr, on the layouts that have it, reads as left Ctrl with the right Alt key: Alt counts
    // only as the left Alt key while the right one is up, so that AltGr+X, B or Z (ź, ż and {
    // on Polish and Hungarian keyboards) are typed and never taken for a chord.
    if (virtualKey == VK_MENU) return IsDownForAnyProgram(VK_LMENU) && !IsDownForAnyProgram(VK_RMENU);
    return IsDownForAnyProgram(virtualKey);
  }

 private:
  static bool IsDownForAnyProgram(int virtualKey) {
    // The asynchronous state sees the keyboard while another program has the focus; the
    // thread's own key state would only change with input sent to the magnifier.
    return (::GetAsyncKeyState(virtualKey) & 0x8000) != 0;
  }

  // The screen is composed apart from the program: right after one of our windows has moved or
  // been hidden, a copy of the screen can still show it where it stood, which matters where that
  // place lies in the block (the pointer moving down fast brings the block to where the window
  // stood a tick before). Only then the copy waits for the composition that shows the move.
  void WaitUntilOwnMovesAreShown(const RECT& block) {
    std::vector<PlacedWindow> now;
    ::EnumThreadWindows(::GetCurrentThreadId(), CollectVisibleWindow, reinterpret_cast<LPARAM>(&now));
    bool leftTheBlock = false;
    for (const PlacedWindow& before : windowsAtLastCopy_) {
      const auto still = std::find_if(now.begin(), now.end(), [&](const PlacedWindow& placed) {
        return placed.window == before.window && ::EqualRect(&placed.rect, &before.rect);
      });
      if (still == now.end() && Overlap(before.rect, block)) leftTheBlock = true;
    }
    windowsAtLastCopy_ = std::move(now);
    if (!leftTheBlock) return;
    static const auto compositionEnabled =
        win32::SystemFunction<DwmIsCompositionEnabledFunction>(L"dwmapi.dll", "DwmIsCompositionEnabled");
    static const auto flush = win32::SystemFunction<DwmFlushFunction>(L"dwmapi.dll", "DwmFlush");
    BOOL composed = FALSE;
    if (compositionEnabled && flush && SUCCEEDED(compositionEnabled(&composed)) && composed &&
        SUCCEEDED(flush()))
      return;
    // Without a compositor: a look at the message queue hands the moves to the window system
    // (Wine sends them to its X server only then), and one refresh lets it carry them out.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, 0);
    ::Sleep(kOneRefreshMilliseconds);
  }

  std::shared_ptr<HeldMoves> moves_;
  std::shared_ptr<HotKeyChords> chords_;
  std::vector<PlacedWindow> windowsAtLastCopy_;
};

}  // namespace

std::unique_ptr<DesktopSource> MakeWin32DesktopSource(std::shared_ptr<HeldMoves> moves,
                                                      std::shared_ptr<HotKeyChords> chords) {
  return std::make_unique<Win32DesktopSource>(std::move(moves), std::move(chords));
}

}  // namespace framework::backend::win32
