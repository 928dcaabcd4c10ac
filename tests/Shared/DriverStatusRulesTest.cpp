// The status rules that the pane and orletctl both show, over the driver
// states one tick can meet.
#include "DriverStatusRules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(DriverStatusRules, EachDriverStateHasItsStatus) {
  struct Case {
    bool connected;
    bool rateAnswered;
    UInt32 rate;
    bool kernelExtensionMissing;
    DriverStatus expected;
  } cases[] = {
      {false, false, 0, true, kDriverStatusNotInstalled},
      {false, false, 0, false, kDriverStatusNotConnected},
      // A connection outlives a removed extension: the connection decides.
      {true, true, 0, true, kDriverStatusConnected},
      {true, true, 0, false, kDriverStatusConnected},
      {true, true, 48000, false, kDriverStatusStreaming},
      {true, true, 48000, true, kDriverStatusStreaming},
      // A query that fails counts as no connection, whatever it left behind.
      {true, false, 48000, false, kDriverStatusNotConnected},
      {true, false, 0, true, kDriverStatusNotConnected},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriverStatusFor(c.connected, c.rateAnswered, c.rate, c.kernelExtensionMissing), c.expected)
        << "connected " << c.connected << ", answered " << c.rateAnswered << ", rate " << c.rate
        << ", extension missing " << c.kernelExtensionMissing;
  }
}

// The rate is divided in single precision: 1050 Hz is 1.0499999 kHz there,
// which one decimal shows as 1.0 where double precision would show 1.1.
TEST(DriverStatusRules, TheStreamingRateIsWorkedOutInSinglePrecision) {
  struct Case {
    UInt32 rate;
    const char* shown;
  } cases[] = {{44100, "44.1"}, {48000, "48.0"}, {1050, "1.0"}, {96000, "96.0"}, {0, "0.0"}};
  for (const Case& c : cases) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", StreamingKiloHertz(c.rate));
    EXPECT_STREQ(text, c.shown) << c.rate;
  }
}
