// The Host tests run under umockdev's preload, so that the test, orlethost
// and every other program they start share one test bed: a run without it
// starts itself again under umockdev-wrapper.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr) {
    std::vector<char*> args = {const_cast<char*>(UMOCKDEV_WRAPPER)};
    for (int k = 0; k < argc; ++k) args.push_back(argv[k]);
    args.push_back(nullptr);
    ::execv(UMOCKDEV_WRAPPER, args.data());
    std::perror("orlethost tests: cannot run umockdev-wrapper");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
