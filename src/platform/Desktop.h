#pragma once

#include <cstdint>
#include <memory>

// The desktop and keyboard services: the screen as a source of block copies, the pointer and
// the key state, under the names of the Windows user and graphics interfaces. Each platform
// provides a DesktopSource (src/platform/x11, src/platform/win32); tests install an in-memory one.
namespace desktop {

struct Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Pixels in the layout of a 24-bit BMP: rows bottom-up, blue-green-red, each row `stride` bytes.
struct PixelSurface {
  std::uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;

  std::uint8_t* Pixel(int x, int y) const { return bits + (height - 1 - y) * stride + 3 * x; }
};

// What a platform gives: the whole desktop in device pixels, the primary monitor's top-left at
// (0, 0), with negative coordinates left of or above it.
class DesktopSource {
 public:
  virtual ~DesktopSource() = default;

  // Copies the desktop block of `size` at `source` into `target` at `at`. Both rectangles are
  // already clipped to the target surface. Pixels outside every monitor are left as they are.
  // Returns false when the copy failed; the target then keeps what it held.
  virtual bool CopyBlock(Point source, const PixelSurface& target, Point at, Size size) = 0;
  virtual Point CursorPos() = 0;
  virtual bool IsKeyDown(int virtualKey) = 0;
  // The whole desktop's extent in device pixels, from (0, 0): what the screen's size means for a
  // copy, also while no monitor is switched on.
  virtual Size DesktopSize() = 0;

  // Presentation of a picture that changes twenty times a second into a native window of the
  // same display: the caller writes the frame in place and the desktop sends it without another
  // copy. FrameBuffer gives `size.Width` × `size.Height` pixels, 0x00RRGGBB, rows top first and
  // no padding, or null when this desktop cannot present frames of that size. PresentFrame
  // draws the frame at the window's top-left, clipped to the window; false when the window
  // cannot take it (another depth, gone), and the caller then paints its own way.
  virtual std::uint32_t* FrameBuffer(Size) { return nullptr; }
  virtual bool PresentFrame(std::uintptr_t /*window*/, Size) { return false; }
  // Places a top-level native window of the same display at `at` (device pixels), above its
  // siblings. Only the last place asked for goes out, and it reaches the server before the next
  // copy of the screen reads what the move uncovered, or with the next presented frame or Flush,
  // whichever comes first. False when this desktop cannot.
  virtual bool PlaceWindow(std::uintptr_t /*window*/, Point /*at*/) { return false; }
  // Sends the requests that wait.
  virtual void Flush() {}
};

// Replaces the platform's desktop (tests use an in-memory one); null restores the platform's.
void InstallDesktop(std::unique_ptr<DesktopSource> source);
DesktopSource& Desktop();
// Made by the platform's back end on first use.
std::unique_ptr<DesktopSource> CreatePlatformDesktop();

struct DeviceContext;
using HDC = DeviceContext*;
using HWND = struct DesktopWindow*;

constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;

HWND GetDesktopWindow();
HDC GetWindowDC(HWND window);
int ReleaseDC(HWND window, HDC context);
// Copies from a desktop context into a memory context, clipped to the destination's bitmap.
bool BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int sourceX,
            int sourceY, std::uint32_t rop);
// Negative (high bit set) while the key is down.
std::int16_t GetKeyState(int virtualKey);

// A memory context that draws into the surface that `surfaceOf(owner)` reports at the time of
// drawing, so that the owner may resize its pixels while the context lives.
HDC CreateMemoryDC(const void* owner, PixelSurface (*surfaceOf)(const void* owner));
void DeleteMemoryDC(HDC context);

// Owns a memory context for its lifetime.
struct MemoryDCDeleter {
  void operator()(DeviceContext* context) const { DeleteMemoryDC(context); }
};
using UniqueMemoryDC = std::unique_ptr<DeviceContext, MemoryDCDeleter>;

}  // namespace desktop
