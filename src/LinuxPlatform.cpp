// The Linux platform, composed once: Qt's windows on the X display, the X11 parts behind them.
#include "LinuxPlatform.h"

#include <cstdlib>

#include "rtl/Rtl.h"
#include "x11/X11DesktopSource.h"
#include "x11/X11Display.h"

namespace framework::backend {

X11WindowDisplay::X11WindowDisplay() = default;
X11WindowDisplay::~X11WindowDisplay() = default;

const char* X11WindowDisplay::QtPlatformName() const { return desktop::x11::kQtPlatformForX11; }

void X11WindowDisplay::Open() {
  if (parts_) return;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    throw rtl::Exception(std::getenv("WAYLAND_DISPLAY")
                             ? "no X display: DISPLAY is not set (a Wayland session without XWayland)"
                             : "no X display: DISPLAY is not set");
  }
  MakeParts();
}

void X11WindowDisplay::MakeParts() {
  if (!parts_) parts_ = std::make_unique<desktop::x11::X11Parts>();
}

std::unique_ptr<desktop::DesktopSource> X11WindowDisplay::CreateDesktop() {
  MakeParts();
  return std::make_unique<desktop::x11::X11DesktopSource>(*parts_);
}

desktop::x11::WindowPresenter* X11WindowDisplay::Presenter() { return parts_ ? &parts_->presenter : nullptr; }

bool X11WindowDisplay::CanShowWindows() { return desktop::x11::X11DisplayCanShowWindows(); }

void X11WindowDisplay::ExitForLostDisplay() { desktop::x11::ExitForLostDisplay(); }

std::unique_ptr<Platform> CreatePlatform() {
  return std::make_unique<qt::QtPlatform>(std::make_unique<X11WindowDisplay>());
}

}  // namespace framework::backend
