// The Linux platform, composed once: Qt's windows on the X display, the X11 parts behind them.
#include "LinuxPlatform.h"

#include <cstdlib>

#include <QGuiApplication>
#include <QTimer>

#include "plasma/KWinSession.h"
#include "rtl/Rtl.h"
#include "x11/X11DesktopSource.h"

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

std::unique_ptr<desktop::DesktopSource> X11WindowDisplay::CreateDesktopSource() {
  MakeParts();
  return std::make_unique<desktop::x11::X11DesktopSource>(*parts_);
}

desktop::WindowPresenter* X11WindowDisplay::Presenter() { return parts_ ? &parts_->presenter : nullptr; }

bool X11WindowDisplay::CanShowWindows() { return desktop::x11::X11DisplayCanShowWindows(); }

bool X11WindowDisplay::SaysDisplayLost(const QString& message) const {
  return message.startsWith(QLatin1String("The X11 connection broke"));
}

void X11WindowDisplay::ExitForLostDisplay() { desktop::x11::ExitForLostDisplay(); }

PlasmaWindowDisplay::PlasmaWindowDisplay() = default;
PlasmaWindowDisplay::~PlasmaWindowDisplay() = default;

void PlasmaWindowDisplay::QtStarted() {
  // KWin knows the program's windows by this name (its script finds the lens by it and by the
  // program's process), and its desktop entry by the same.
  QGuiApplication::setDesktopFileName(QStringLiteral("lupinara"));
  session_ = std::make_unique<desktop::plasma::KWinSession>();
}

std::unique_ptr<desktop::DesktopSource> PlasmaWindowDisplay::CreateDesktopSource() {
  if (!session_) throw rtl::Exception("the Plasma session is reached only once Qt has started");
  return std::make_unique<desktop::plasma::KWinDesktopSource>(*session_);
}

bool PlasmaWindowDisplay::SaysDisplayLost(const QString& message) const {
  return message.startsWith(QLatin1String("The Wayland connection"));
}

void PlasmaWindowDisplay::ExitForLostDisplay() { desktop::plasma::ExitForLostSession(); }

void PlasmaWindowDisplay::Place(const std::string& caption, desktop::Point at) {
  if (!session_) return;
  session_->Link().HoldPlace({caption, at});
  // A tick's copy sends the place itself, before it reads the screen; a move outside a tick (the
  // window first shown, say) goes out once the event that made it has ended.
  if (sendQueued_) return;
  sendQueued_ = true;
  QTimer::singleShot(0, [this] {
    sendQueued_ = false;
    if (session_) session_->Link().SendPlace(std::chrono::milliseconds(250));
  });
}

std::unique_ptr<Platform> CreatePlatform() {
  // Plasma's Wayland session lets its KWin place a window and copy the screen; every other
  // Wayland session is read through Xwayland, which refuses, and says so.
  if (desktop::plasma::InPlasmaWaylandSession())
    return std::make_unique<qt::QtPlatform>(std::make_unique<PlasmaWindowDisplay>());
  return std::make_unique<qt::QtPlatform>(std::make_unique<X11WindowDisplay>());
}

}  // namespace framework::backend
