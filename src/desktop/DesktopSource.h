#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/DesktopTypes.h"
#include "rtl/Rtl.h"

// What a platform provides behind the desktop calls of Desktop.h: the screen as a source of block
// copies, the pointer and the key state (DesktopSource). Each platform makes its own
// (src/x11, src/win32).
namespace desktop {

// What a copy of the screen gives back: nothing when it worked, else what failed and why, as a
// file call does.
using CopyOutcome = rtl::Outcome;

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

// The desktop room's state: the desktop and the file calls that it works on, and what it has
// learnt of the desktop. The application hands it its platform's desktop and file calls when it
// takes the platform; where the pointer was seen on the desktop before no longer counts. The
// desktop is asked for on every use, so that the platform makes its own only when it is first
// needed.
void UseSystem(std::function<DesktopSource&()> desktop, rtl::FileSystem* files);
// The desktop source of the platform that the application runs on.
DesktopSource& Source();
// The file calls of that platform (the device bitmap's files).
rtl::FileSystem& Files();
// The pointer in device pixels; where it cannot be read, where it was last seen, so that the
// window stays where it is until it can be read again. Aborts (rtl::EAbort) while it has never
// been read.
Point PointerPosition();
// A failed copy of the screen is said once on stderr, with its reason, until a copy works again:
// the view shows white meanwhile, twenty times a second.
void NoteCopy(const CopyOutcome& outcome);

}  // namespace desktop
