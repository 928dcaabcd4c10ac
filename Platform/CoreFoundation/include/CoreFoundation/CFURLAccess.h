// Core Foundation stand-in: reading and writing the resource a file URL names.
#pragma once

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFURL.h>

// Error codes reported through errorCode.
enum : SInt32 {
  kCFURLUnknownError = -10,
  kCFURLUnknownSchemeError = -11,
  kCFURLResourceNotFoundError = -12,
  kCFURLResourceAccessViolationError = -13,
  kCFURLRemoteHostUnavailableError = -14,
  kCFURLImproperArgumentsError = -15,
  kCFURLUnknownPropertyKeyError = -16,
  kCFURLPropertyKeyUnavailableError = -17,
  kCFURLTimeoutError = -18,
};

// Reads the whole file into *resourceData. The stand-in offers no resource
// properties: properties and desiredProperties must be null, else the call
// fails with kCFURLImproperArgumentsError. A missing file or folder gives
// kCFURLResourceNotFoundError, a refused access
// kCFURLResourceAccessViolationError, anything else kCFURLUnknownError.
Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef alloc, CFURLRef url,
                                                 CFOwned<CFDataRef>* resourceData,
                                                 CFOwned<CFDictionaryRef>* properties,
                                                 CFArrayRef desiredProperties, SInt32* errorCode);
// Writes the data as the file's whole content (creating it when missing, with
// mode 0666 under the process umask). dataToWrite must be given and
// propertiesToWrite must be null. Folders on the way are not made.
Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite,
                                              CFDictionaryRef propertiesToWrite, SInt32* errorCode);
