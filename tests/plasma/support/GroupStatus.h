// The exit status of a group of Plasma tests: 77, which ctest shows as skipped, where every test
// of the group skipped (KWin offers no screen copy, say), so that a group that tested nothing is
// not counted as passed.
#pragma once

#include <gtest/gtest.h>

namespace plasma_test {

inline int GroupStatus(int gtestStatus) {
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (gtestStatus == 0 && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) return 77;
  return gtestStatus;
}

}  // namespace plasma_test
