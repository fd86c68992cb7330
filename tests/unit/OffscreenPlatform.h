#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "desktop/DesktopSource.h"
#include "framework/Framework.h"
#include "qt/QtPlatform.h"
#include "rtl/Rtl.h"

// Qt's offscreen platform as the display: the widgets are real Qt widgets, drawn off the screen;
// there is no screen to read or to present on, and the desktop is the one the test hands in.
class OffscreenDisplay : public framework::backend::qt::WindowDisplay {
 public:
  explicit OffscreenDisplay(std::unique_ptr<desktop::DesktopSource> desktop = nullptr)
      : desktop_(std::move(desktop)) {}

  const char* QtPlatformName() const override { return "offscreen"; }
  void Open() override {}
  std::unique_ptr<desktop::DesktopSource> CreateDesktopSource() override {
    if (!desktop_)
      throw rtl::Exception("the offscreen display has no desktop of its own; the test hands one in");
    return std::move(desktop_);
  }
  desktop::WindowPresenter* Presenter() override { return nullptr; }
  // Nobody would close a dialog there: the last-chance report stays on stderr, where the test
  // run shows it.
  bool CanShowWindows() override { return false; }
  bool SaysDisplayLost(const QString&) const override { return false; }
  [[noreturn]] void ExitForLostDisplay() override {
    std::fputs("unit tests: the offscreen display cannot be lost\n", stderr);
    std::abort();
  }

 private:
  std::unique_ptr<desktop::DesktopSource> desktop_;
};

// Puts a new Qt platform on the offscreen display at the application, over `desktop` (none: a
// platform without a desktop). Qt has been started already; the application's forms go first,
// as the platform they were made on does.
inline void UseOffscreenPlatform(std::unique_ptr<desktop::DesktopSource> desktop = nullptr) {
  framework::Application.DestroyForms();
  framework::Application.UsePlatform(std::make_unique<framework::backend::qt::QtPlatform>(
      std::make_unique<OffscreenDisplay>(std::move(desktop))));
}
