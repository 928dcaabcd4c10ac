// Core Foundation stand-in: UUIDs.
#pragma once

#include <CoreFoundation/CFBase.h>

// Turns sixteen raw bytes into a shared UUID object and back, so callers can pass a UUID by value
// or by pointer with nothing to release.
struct __CFUUID : __CFType {
 protected:
  // Protected, so a UUID object can exist only as the base of a derived type.
  __CFUUID() = default;
};
typedef const __CFUUID* CFUUIDRef;

// Only single-byte members, so the layout has no padding and does not depend on the machine's byte
// order.
struct CFUUIDBytes {
  UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
  UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};

CFTypeID CFUUIDGetTypeID();
// An immortal, interned UUID: the same bytes give the same object. Borrowed.
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2,
                                         UInt8 byte3, UInt8 byte4, UInt8 byte5, UInt8 byte6,
                                         UInt8 byte7, UInt8 byte8, UInt8 byte9, UInt8 byte10,
                                         UInt8 byte11, UInt8 byte12, UInt8 byte13, UInt8 byte14,
                                         UInt8 byte15);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);  // immortal, borrowed
