#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "framework/Framework.h"
#include "qt/QtPlatform.h"
#include "rtl/Rtl.h"

// LeakSanitizer: fontconfig keeps caches for the life of the process, reached through Qt's fonts.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Qt's offscreen platform as the display: the widgets are real Qt widgets, drawn off the screen;
// there is no screen to read or to present on, and the desktop is the one a test hands in.
class OffscreenDisplay : public framework::backend::qt::WindowDisplay {
 public:
  const char* QtPlatformName() const override { return "offscreen"; }
  void Open() override {}
  std::unique_ptr<desktop::DesktopSource> CreateDesktopSource() override {
    throw rtl::Exception("the offscreen display has no desktop of its own; the test hands one in");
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
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  framework::Application.UsePlatform(
      std::make_unique<framework::backend::qt::QtPlatform>(std::make_unique<OffscreenDisplay>()));
  framework::Application.Initialize();
  return RUN_ALL_TESTS();
}
