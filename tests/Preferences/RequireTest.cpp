// A broken precondition of the shared preferences file code aborts with the
// report of the copy it is built into: the service's own line, or the C
// library's standard assertion report in the pane's copy. Neither is
// compiled out by NDEBUG.
#include "SharedPrefsRequire.h"

#include <gtest/gtest.h>

namespace {

void Require(int value) { SHARED_PREFS_REQUIRE(value == 3); }

}  // namespace

TEST(SharedPrefsRequire, BrokenPreconditionAbortsWithItsCopysReport) {
#if ORLET_PLATFORM_ASSERT_REPORT
  EXPECT_DEATH(Require(2), "RequireTest.cpp:[0-9]+: .*Require.*: Assertion `value == 3' failed\\.");
#else
  EXPECT_DEATH(Require(2), "RequireTest.cpp:[0-9]+: failed assertion `value == 3'");
#endif
  Require(3);  // a kept precondition does nothing
}
