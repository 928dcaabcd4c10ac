// The helper-tool framework's framing: one dictionary per frame (a 32-bit
// length in host byte order, then the XML property list), and the
// descriptors that a response names, one per descriptor message after the
// frame. Client and tool both use it.

#include "PrivSec.h"

#include "Assert.h"
#include "CFUtil.h"
#include "Posix.h"
#include "PrivSecInternal.h"

#include <Base/UniqueFD.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using privsec::IsNumberWithIntValue;

int CopyDictionaryFromDescriptor(int fd, CFOwned<CFDictionaryRef>* dictionary) {
  PRIVSEC_ASSERT(fd >= 0);
  PRIVSEC_ASSERT(dictionary != nullptr);
  PRIVSEC_ASSERT(!*dictionary);
  int32_t length = 0;
  int error = PosixRead(fd, &length, sizeof length, nullptr);
  if (error != 0) return error;
  if (length == 0) return paramErr;
  if (length < 0 || length > kPrivSecMaxFrameLength) return memFullErr;
  // The body is read straight into the data object the parser takes, so
  // the bytes are not copied on their way.
  CFOwned<CFMutableDataRef> data = CFDataCreateMutable(kCFAllocatorDefault, 0);
  if (!data) return memFullErr;
  CFDataSetLength(data, length);
  if (CFDataGetLength(data) != length) return memFullErr;
  error = PosixRead(fd, CFDataGetMutableBytePtr(data), static_cast<size_t>(length), nullptr);
  if (error != 0) return error;
  CFOwned<CFPropertyListRef> plist =
      CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
  error = CFUtilError(plist.get());
  if (error == 0 && CFGetTypeID(plist) != CFDictionaryGetTypeID()) error = paramErr;
  if (error == 0) *dictionary = CFOwned<CFDictionaryRef>::retain(static_cast<CFDictionaryRef>(plist.get()));
  return error;
}

int WriteDictionaryToDescriptor(CFDictionaryRef dictionary, int fd) {
  PRIVSEC_ASSERT(dictionary != nullptr);
  PRIVSEC_ASSERT(fd >= 0);
  CFOwned<CFDataRef> data = CFPropertyListCreateXMLData(kCFAllocatorDefault, dictionary);
  int error = CFUtilError(data.get());
  if (error != 0) return error;
  const CFIndex length = CFDataGetLength(data);
  if (length > INT32_MAX - 4) return memFullErr;
  // Header and body go out in one gathered write, without a copy of the body.
  const int32_t header = static_cast<int32_t>(length);
  return PosixWriteTwo(fd, &header, sizeof header, CFDataGetBytePtr(data), static_cast<size_t>(length));
}

int CopyDictionaryTranslatingDescriptors(int fd, CFOwned<CFDictionaryRef>* dictionary) {
  PRIVSEC_ASSERT(fd >= 0);
  PRIVSEC_ASSERT(dictionary != nullptr);
  PRIVSEC_ASSERT(!*dictionary);
  CFOwned<CFDictionaryRef> frame;
  int error = CopyDictionaryFromDescriptor(fd, &frame);
  if (error != 0) return error;
  CFTypeRef entry = CFDictionaryGetValue(frame, kPrivSecFDs);
  if (entry == nullptr) {
    *dictionary = std::move(frame);
    return 0;
  }
  if (CFGetTypeID(entry) != CFArrayGetTypeID()) return kHelperErrWrongType;
  const auto remote = static_cast<CFArrayRef>(entry);

  CFOwned<CFMutableArrayRef> local;
  error = CFUtilArrayCreateMutable(&local);
  CFOwned<CFMutableDictionaryRef> copy;
  if (error == 0) {
    copy = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, frame);
    error = CFUtilError(copy.get());
  }
  const CFIndex count = error == 0 ? CFArrayGetCount(remote) : 0;
  // A peer that names something other than descriptor numbers breaks the
  // protocol: refuse before taking any descriptor from it.
  for (CFIndex i = 0; error == 0 && i < count; ++i) {
    int number = -1;
    if (!IsNumberWithIntValue(CFArrayGetValueAtIndex(remote, i), &number) || number < 0) error = EINVAL;
  }
  for (CFIndex i = 0; error == 0 && i < count; ++i) {
    int number = -1;
    error = PosixReadDescriptor(fd, &number);
    if (error != 0) break;
    base::UniqueFD received(number);
    CFOwned<CFNumberRef> entry = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &number);
    error = CFUtilError(entry.get());
    if (error != 0) {
      // Nobody else knows of this descriptor yet: it goes here.
      (void)PosixClose(received.Release());
      break;
    }
    CFArrayAppendValue(local, entry);
    static_cast<void>(received.Release());  // the array names it now, and closes it on failure below
  }
  if (error == 0) {
    CFDictionarySetValue(copy, kPrivSecFDs, local);
    *dictionary = std::move(copy);
    return 0;
  }
  if (local) PrivSecCloseDescriptorArray(local);
  return error;
}

int WriteDictionaryAndDescriptors(CFDictionaryRef dictionary, int fd) {
  PRIVSEC_ASSERT(dictionary != nullptr);
  PRIVSEC_ASSERT(fd >= 0);
  int error = WriteDictionaryToDescriptor(dictionary, fd);
  if (error != 0) return error;
  CFTypeRef entry = CFDictionaryGetValue(dictionary, kPrivSecFDs);
  if (entry == nullptr) return 0;
  if (CFGetTypeID(entry) != CFArrayGetTypeID()) return EINVAL;
  const auto descriptors = static_cast<CFArrayRef>(entry);
  const CFIndex count = CFArrayGetCount(descriptors);
  for (CFIndex i = 0; i < count; ++i) {
    int descriptor = -1;
    if (!IsNumberWithIntValue(CFArrayGetValueAtIndex(descriptors, i), &descriptor) || descriptor < 0)
      return EINVAL;
    error = PosixWriteDescriptor(fd, descriptor);
    if (error != 0) return error;
  }
  return 0;
}

