// Core Foundation stand-in: arrays of objects.
//
// Values are retained while the array holds them (kCFTypeArrayCallBacks, the
// only semantics the stand-in offers) and compared with CFEqual.
#pragma once

#include <CoreFoundation/CFBase.h>

struct __CFArray : __CFType {
 protected:
  __CFArray() = default;
};
typedef const __CFArray* CFArrayRef;
typedef __CFArray* CFMutableArrayRef;

struct CFArrayCallBacks {
  CFIndex version;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

CFTypeID CFArrayGetTypeID();

CFOwned<CFArrayRef> CFArrayCreate(CFAllocatorRef alloc, const CFTypeRef* values, CFIndex numValues,
                                  const CFArrayCallBacks* callBacks);
CFOwned<CFArrayRef> CFArrayCreateCopy(CFAllocatorRef alloc, CFArrayRef theArray);
// capacity 0 means no limit; otherwise appends beyond it are a programming error.
CFOwned<CFMutableArrayRef> CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                const CFArrayCallBacks* callBacks);
CFOwned<CFMutableArrayRef> CFArrayCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                    CFArrayRef theArray);

CFIndex CFArrayGetCount(CFArrayRef theArray);
// Borrowed; an index out of range is a programming error.
CFTypeRef CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
void CFArrayAppendValue(CFMutableArrayRef theArray, CFTypeRef value);
void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, CFTypeRef value);
void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, CFTypeRef value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
void CFArrayRemoveAllValues(CFMutableArrayRef theArray);
Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, CFTypeRef value);
