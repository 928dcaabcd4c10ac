// Core Foundation stand-in: XML property lists.
//
// The writer emits the platform's published XML format. The reader is strict:
// anything but a well-formed plist document of the known elements rejects the
// whole document. It expands no entities, reads no other file, and bounds the
// nesting depth (kCFPropertyListMaxDepth).
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>

typedef CFTypeRef CFPropertyListRef;

typedef CFOptionFlags CFPropertyListMutabilityOptions;
enum : CFPropertyListMutabilityOptions {
  kCFPropertyListImmutable = 0,
  kCFPropertyListMutableContainers = 1,
  kCFPropertyListMutableContainersAndLeaves = 2,
};

// Deeper documents are refused.
inline constexpr int kCFPropertyListMaxDepth = 512;

// Null when the object graph is not a property list (a non-string key, an
// object of another type) or nests deeper than kCFPropertyListMaxDepth.
CFOwned<CFDataRef> CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList);
// Null when the data is not a valid property list; *errorString (when given)
// then receives a one-line reason.
CFOwned<CFPropertyListRef> CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData,
                                                           CFOptionFlags mutabilityOption,
                                                           CFOwned<CFStringRef>* errorString);
