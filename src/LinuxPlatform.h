#pragma once

// The Linux platform as one back end: Qt's windows on the X display, with the X11 parts on one
// connection behind them. The one place that knows both the Qt and the X11 back end.
#include <memory>

#include "qt/QtPlatform.h"

namespace desktop::x11 {
struct X11Parts;
}
namespace desktop::plasma {
class KWinSession;
}

namespace framework::backend {

// The X display named by $DISPLAY as Qt's platform sees it: opened, with its parts made once, on
// the platform's Initialize; the presenter and the desktop services are the parts'.
class X11WindowDisplay : public qt::WindowDisplay {
 public:
  X11WindowDisplay();
  ~X11WindowDisplay() override;

  const char* QtPlatformName() const override;
  void Open() override;
  std::unique_ptr<desktop::DesktopSource> CreateDesktopSource() override;
  desktop::WindowPresenter* Presenter() override;
  bool CanShowWindows() override;
  bool SaysDisplayLost(const QString& message) const override;
  [[noreturn]] void ExitForLostDisplay() override;

 private:
  void MakeParts();

  std::unique_ptr<desktop::x11::X11Parts> parts_;  // null until opened
};

// KDE Plasma's Wayland session: Qt's windows on the Wayland display, placed, read and told the
// pointer and the chords through KWin, whose session is made once Qt has started.
class PlasmaWindowDisplay : public qt::WindowDisplay, private qt::WindowPlacer {
 public:
  PlasmaWindowDisplay();
  ~PlasmaWindowDisplay() override;

  const char* QtPlatformName() const override { return "wayland"; }
  void Open() override {}
  void QtStarted() override;
  std::unique_ptr<desktop::DesktopSource> CreateDesktopSource() override;
  desktop::WindowPresenter* Presenter() override { return nullptr; }
  qt::WindowPlacer* Placer() override { return this; }
  bool CanShowWindows() override { return true; }
  bool SaysDisplayLost(const QString& message) const override;
  [[noreturn]] void ExitForLostDisplay() override;

 private:
  void Place(const std::string& caption, desktop::Point at) override;

  std::unique_ptr<desktop::plasma::KWinSession> session_;  // null until Qt has started
  bool sendQueued_ = false;
};

}  // namespace framework::backend
