// SHARED_PREFS_REQUIRE(condition): a precondition of the shared preferences
// file code. A broken one is a programming error: it is reported on standard
// error and the process aborts, in every build (NDEBUG does not remove it).
//
// The service's copy reports it as "<file>:<line>: failed assertion
// `<condition>'"; the pane's copy (built with ORLET_PLATFORM_ASSERT_REPORT)
// gives it to the C library's own assertion report instead, as every other
// plug-in in the host process does.
#pragma once

#include <cstdio>
#include <cstdlib>

#if ORLET_PLATFORM_ASSERT_REPORT
// The C library's report behind assert() (it does not return), declared here
// because <assert.h> declares it only when NDEBUG is unset; this declaration
// matches that one.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept;
#define SHARED_PREFS_REQUIRE(condition) \
  ((condition) ? (void)0 : __assert_fail(#condition, __FILE__, __LINE__, __func__))
#else
[[noreturn]] inline void SharedPrefsFailedAssertion(const char* file, unsigned line, const char* condition) {
  std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, condition);
  std::abort();
}
#define SHARED_PREFS_REQUIRE(condition) \
  ((condition) ? (void)0 : SharedPrefsFailedAssertion(__FILE__, __LINE__, #condition))
#endif
