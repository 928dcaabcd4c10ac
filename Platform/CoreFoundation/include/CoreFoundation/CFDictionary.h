// Core Foundation stand-in: dictionaries.
//
// Keys and values are retained while the dictionary holds them and keys are
// compared with CFEqual and CFHash (kCFType callbacks, the only semantics the
// stand-in offers). Changing an immutable dictionary is a programming error.
#pragma once

#include <CoreFoundation/CFBase.h>

struct __CFDictionary : __CFType {
 protected:
  __CFDictionary() = default;
};
typedef const __CFDictionary* CFDictionaryRef;
typedef __CFDictionary* CFMutableDictionaryRef;

struct CFDictionaryKeyCallBacks {
  CFIndex version;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

typedef void (*CFDictionaryApplierFunction)(CFTypeRef key, CFTypeRef value, void* context);

CFTypeID CFDictionaryGetTypeID();

CFOwned<CFDictionaryRef> CFDictionaryCreate(CFAllocatorRef alloc, const CFTypeRef* keys,
                                            const CFTypeRef* values, CFIndex numValues,
                                            const CFDictionaryKeyCallBacks* keyCallBacks,
                                            const CFDictionaryValueCallBacks* valueCallBacks);
CFOwned<CFDictionaryRef> CFDictionaryCreateCopy(CFAllocatorRef alloc, CFDictionaryRef theDict);
// capacity 0 means no limit.
CFOwned<CFMutableDictionaryRef> CFDictionaryCreateMutable(
    CFAllocatorRef alloc, CFIndex capacity, const CFDictionaryKeyCallBacks* keyCallBacks,
    const CFDictionaryValueCallBacks* valueCallBacks);
CFOwned<CFMutableDictionaryRef> CFDictionaryCreateMutableCopy(CFAllocatorRef alloc, CFIndex capacity,
                                                              CFDictionaryRef theDict);

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
// Borrowed; null when the key is absent.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef theDict, CFTypeRef key);
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, CFTypeRef key, CFTypeRef* value);
Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, CFTypeRef key);
// Fills the arrays (each may be null) with borrowed keys and values, in an
// order that stays the same while the dictionary is unchanged.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, CFTypeRef* keys, CFTypeRef* values);
void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                               void* context);

void CFDictionarySetValue(CFMutableDictionaryRef theDict, CFTypeRef key, CFTypeRef value);
void CFDictionaryAddValue(CFMutableDictionaryRef theDict, CFTypeRef key, CFTypeRef value);
void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, CFTypeRef key, CFTypeRef value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, CFTypeRef key);
void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict);
