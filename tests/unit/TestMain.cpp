#include <gtest/gtest.h>

#include "framework/Framework.h"
#include "qt/QtPlatform.h"

// LeakSanitizer: fontconfig keeps caches for the life of the process, reached through Qt's fonts.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The widgets are real Qt widgets, drawn off the screen; the desktop is the tests' own.
  framework::Application.UsePlatform(framework::backend::qt::QtPlatform::Offscreen());
  framework::Application.Initialize();
  return RUN_ALL_TESTS();
}
