// Core Foundation stand-in: dates (seconds since 2001-01-01 00:00:00 UTC).
#pragma once

#include <CoreFoundation/CFBase.h>

struct __CFDate : __CFType {
 protected:
  __CFDate() = default;
};
typedef const __CFDate* CFDateRef;

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

CFTypeID CFDateGetTypeID();
CFAbsoluteTime CFAbsoluteTimeGetCurrent();
CFOwned<CFDateRef> CFDateCreate(CFAllocatorRef alloc, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
