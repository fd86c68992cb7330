#pragma once

// The Linux platform as one back end: Qt's windows on the X display, with the X11 parts on one
// connection behind them. The one place that knows both the Qt and the X11 back end.
#include <memory>

#include "qt/QtPlatform.h"

namespace desktop::x11 {
struct X11Parts;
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
  std::unique_ptr<desktop::DesktopSource> CreateDesktop() override;
  desktop::x11::WindowPresenter* Presenter() override;
  bool CanShowWindows() override;
  [[noreturn]] void ExitForLostDisplay() override;

 private:
  void MakeParts();

  std::unique_ptr<desktop::x11::X11Parts> parts_;  // null until opened
};

}  // namespace framework::backend
