// Core Foundation stand-in: byte buffers.
#pragma once

#include <CoreFoundation/CFBase.h>

// Declares byte buffers, created as owned references; both ref types point to one struct, and
// constness alone keeps a CFDataRef out of the calls that change it.
struct __CFData : __CFType {
 protected:
  __CFData() = default;
};
typedef const __CFData* CFDataRef;
typedef __CFData* CFMutableDataRef;

CFTypeID CFDataGetTypeID();

// Keep the result in a named owner: passing the temporary straight to CFDataGetBytePtr does not
// compile.
CFOwned<CFDataRef> CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
CFOwned<CFMutableDataRef> CFDataCreateMutable(CFAllocatorRef alloc, CFIndex capacity);
CFIndex CFDataGetLength(CFDataRef theData);
const UInt8* CFDataGetBytePtr(CFDataRef theData);
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData);
void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length);
void CFDataSetLength(CFMutableDataRef theData, CFIndex length);
