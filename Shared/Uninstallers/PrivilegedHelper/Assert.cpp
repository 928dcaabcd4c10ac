/*
 * Reports a failed condition with its place, then ends the process by abort.
 */
#include "Assert.h"

#include <cstdio>
#include <cstdlib>

void PrivSecAssertFailed(const char* file, unsigned line, const char* condition) {
  std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}
