#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// What a platform provides behind the desktop calls of Desktop.h: the screen as a source of block
// copies, the pointer and the key state (DesktopSource). Each platform makes its own
// (src/platform/x11, src/platform/win32); tests install an in-memory desktop.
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

// The keys that IsKeyDown is asked about besides letters, by their Windows virtual-key codes.
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;

// What a copy of the screen gives back: nothing when it worked, else what failed and why.
struct CopyOutcome {
  std::string failure;

  static CopyOutcome Failed(std::string why) { return {std::move(why)}; }
  bool Copied() const { return failure.empty(); }
};

// What a platform gives: the whole desktop in device pixels, the primary monitor's top-left at
// (0, 0), with negative coordinates left of or above it.
class DesktopSource {
 public:
  virtual ~DesktopSource() = default;

  // Copies the desktop block of `size` at `source` into `target` at `at`. Both rectangles are
  // already clipped to the target surface. Pixels outside every monitor are left as they are.
  // When the copy fails, the target keeps what it held and the outcome says why.
  virtual CopyOutcome CopyBlock(Point source, const PixelSurface& target, Point at, Size size) = 0;
  // Nothing while the pointer cannot be read: on Windows while the secure desktop (a UAC prompt,
  // the lock screen) has the input, or while a remote session is disconnected.
  virtual std::optional<Point> CursorPos() = 0;
  virtual bool IsKeyDown(int virtualKey) = 0;
  // The whole desktop's extent in device pixels, from (0, 0): what the screen's size means for a
  // copy, also while no monitor is switched on.
  virtual Size DesktopSize() = 0;
};

// The desktop of the platform that the application runs on.
DesktopSource& Desktop();

}  // namespace desktop
