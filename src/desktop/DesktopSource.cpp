// The desktop room's state: what the desktop calls and the device bitmap work on, handed in by
// the application, and what they have learnt of the desktop.
#include "desktop/DesktopSource.h"

#include <stdexcept>

#include "rtl/Rtl.h"

namespace desktop {

namespace {

struct System {
  std::function<DesktopSource&()> desktop;
  rtl::FileSystem* files = nullptr;
  std::optional<Point> lastPointer;
  rtl::SaidOnce copyFailure;
};

System installed;

}  // namespace

void UseSystem(std::function<DesktopSource&()> desktop, rtl::FileSystem* files) {
  installed.desktop = std::move(desktop);
  installed.files = files;
  installed.lastPointer.reset();
}

DesktopSource& Source() {
  if (!installed.desktop) throw std::logic_error("the desktop calls have no desktop");
  return installed.desktop();
}

rtl::FileSystem& Files() {
  if (!installed.files) throw std::logic_error("the desktop calls have no file calls");
  return *installed.files;
}

Point PointerPosition() {
  std::optional<Point>& lastPointer = installed.lastPointer;
  if (const auto pointer = Source().CursorPos()) lastPointer = *pointer;
  // Never read yet (started on a locked or disconnected session): whatever asked, a tick say,
  // ends quietly, and the window stays where it was shown.
  if (!lastPointer) rtl::Abort();
  return *lastPointer;
}

void NoteCopy(const CopyOutcome& outcome) {
  rtl::SaidOnce& copyFailure = installed.copyFailure;
  if (outcome.Done()) {
    copyFailure.Reset();
  } else if (!copyFailure.Said()) {
    copyFailure.Say("cannot copy the screen (" + outcome.failure + "); the view shows white until it can");
  }
}

}  // namespace desktop
