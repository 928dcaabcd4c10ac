// Core Foundation stand-in: strings.
//
// A string holds Unicode text. Lengths and indexes count UTF-16 code units,
// as on the platform.
#pragma once

#include <CoreFoundation/CFBase.h>

#include <cstdarg>

struct __CFString : __CFType {
 protected:
  __CFString() = default;
  explicit constexpr __CFString(ImmortalTag tag) : __CFType(tag) {}
};
typedef const __CFString* CFStringRef;
typedef __CFString* CFMutableStringRef;

struct __CFDictionary;
typedef const __CFDictionary* CFDictionaryRef;

typedef UInt32 CFStringEncoding;
enum : CFStringEncoding {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUTF8 = 0x08000100,
};

typedef CFOptionFlags CFStringCompareFlags;
enum : CFStringCompareFlags {
  kCFCompareCaseInsensitive = 1,
};

CFTypeID CFStringGetTypeID();

// A constant string, interned and immortal: CFSTR("Primary").
CFStringRef __CFStringMakeConstantString(const char* utf8);
#define CFSTR(cstr) __CFStringMakeConstantString("" cstr "")

// Null when the bytes are not valid text in the encoding.
CFOwned<CFStringRef> CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                              CFStringEncoding encoding);
CFOwned<CFStringRef> CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes,
                                            CFIndex numBytes, CFStringEncoding encoding,
                                            Boolean isExternalRepresentation);
// printf-style formatting; "%@" prints CFCopyDescription of a CFTypeRef argument.
CFOwned<CFStringRef> CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                             CFStringRef format, ...);
CFOwned<CFStringRef> CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc,
                                                         CFDictionaryRef formatOptions,
                                                         CFStringRef format, va_list arguments);
CFOwned<CFStringRef> CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
// Stand-in only (for the other platform stand-ins, not for the system's code):
// whether the two formats take the same arguments, in number, order and kind
// (an integer of each size, a double, a long double, a C string, an object, a
// pointer), however their conversions are written ("%d" and "%3$-5i" differ
// only in position). A translated format that differs from its original would
// be handed the original's arguments and read them as something they are not.
Boolean CFStringStandInFormatsTakeSameArguments(CFStringRef format, CFStringRef reference);

CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Writes the text and a terminating NUL into buffer. False, with nothing
// promised about the buffer, when it does not fit in bufferSize bytes or a
// character has no form in the encoding.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// The text as NUL-terminated bytes when they are at hand without conversion, else null.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions);
Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix);
