// Carbon stand-in: the tick clock.
//
// A tick is 1/60 of a second. TickCount counts ticks on a monotonic clock
// (it never steps back when the wall clock is set), so differences of two
// counts are elapsed time. The count wraps at 2^32, about 828 days.
#pragma once

#include <MacTypes.h>

// Ticks elapsed on the monotonic clock.
UInt32 TickCount();

// Sleeps the calling thread for numTicks ticks (12 ticks = 200 ms), resuming
// after signals until the whole time has passed, then stores TickCount() in
// *finalTicks when finalTicks is not null. Callers keep the final count in
// either an unsigned long or a UInt32.
void Delay(unsigned long numTicks, unsigned long* finalTicks);
void Delay(unsigned long numTicks, UInt32* finalTicks);
