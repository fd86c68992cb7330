#include <gtest/gtest.h>

#include "OffscreenPlatform.h"
#include "qt/QtPlatform.h"

// LeakSanitizer: fontconfig keeps caches for the life of the process, reached through Qt's fonts.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Qt starts once, on the display of a platform that is never deleted, as Qt's application is
  // not: Qt's messages go to that display until the end. The application gets platforms of its
  // own: one without a desktop here, and one over an in-memory desktop for each test that needs it.
  static auto* const qtStarter = new framework::backend::qt::QtPlatform(std::make_unique<OffscreenDisplay>());
  qtStarter->Initialize();
  UseOffscreenPlatform();
  return RUN_ALL_TESTS();
}
