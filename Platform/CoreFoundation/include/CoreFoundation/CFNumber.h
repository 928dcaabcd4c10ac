// Core Foundation stand-in: numbers and booleans.
#pragma once

#include <CoreFoundation/CFBase.h>

struct __CFNumber : __CFType {
 protected:
  __CFNumber() = default;
};
typedef const __CFNumber* CFNumberRef;

struct __CFBoolean : __CFType {
 protected:
  __CFBoolean() = default;
  explicit constexpr __CFBoolean(ImmortalTag tag) : __CFType(tag) {}
};
typedef const __CFBoolean* CFBooleanRef;

typedef CFIndex CFNumberType;
enum : CFNumberType {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberCharType = 7,
  kCFNumberShortType = 8,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberFloatType = 12,
  kCFNumberDoubleType = 13,
  kCFNumberCFIndexType = 14,
  kCFNumberMaxType = 16,
};

CFTypeID CFNumberGetTypeID();
CFTypeID CFBooleanGetTypeID();

// Null for an unknown type or a null value pointer.
CFOwned<CFNumberRef> CFNumberCreate(CFAllocatorRef alloc, CFNumberType theType, const void* valuePtr);
CFNumberType CFNumberGetType(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);
// Stores the value converted to theType. Returns false when the conversion is
// not exact (70000 as kCFNumberSInt16Type, 1.5 as an integer type, a double
// beyond the integer type's range, 0.1 as Float32); what is stored then is
// the truncated value: the low bits of an integer, a double cut toward zero
// (clamped to the type's range; NaN gives 0), the nearest float.
// Equality (CFEqual) and CFNumberCompare go by value across types: 1 as
// SInt8 equals 1 as SInt64 and 1.0 as Float64.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void* context);

extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);
