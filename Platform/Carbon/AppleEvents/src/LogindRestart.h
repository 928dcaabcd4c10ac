// The system's restart on this platform: systemd-logind's reboot call on the
// system bus.
#pragma once

#include <MacTypes.h>

#include <cstdint>

// waitForAnswer: whether to wait for Reboot's answer; interactive: whether
// logind may ask the user to authenticate. timeoutMicroseconds 0 is the bus
// library's default, UINT64_MAX none.
OSErr RestartThroughLogind(bool waitForAnswer, bool interactive, uint64_t timeoutMicroseconds);
