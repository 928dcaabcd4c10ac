// The Host tests run under umockdev's preload, so that the test, orlethost
// and every other program they start share one test bed: a run without it
// starts itself again under umockdev-wrapper.
#include "HostBed.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  RunUnderUmockdev(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
