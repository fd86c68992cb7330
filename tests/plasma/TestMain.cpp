// The Plasma tests' D-Bus calls need Qt's application object; they run no event loop of their own.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "GroupStatus.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return plasma_test::GroupStatus(RUN_ALL_TESTS());
}
