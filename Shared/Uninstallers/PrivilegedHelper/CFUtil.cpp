/*
 * Turns null or false Core Foundation results into error codes, and makes growable arrays that
 * retain their elements.
 */
#include "CFUtil.h"

#include "Assert.h"

#include <MacTypes.h>

int CFUtilError(CFTypeRef object) { return object != nullptr ? 0 : coreFoundationUnknownErr; }

int CFUtilErrorBoolean(bool value) { return value ? 0 : coreFoundationUnknownErr; }

int CFUtilArrayCreateMutable(CFOwned<CFMutableArrayRef>* array) {
  PRIVSEC_ASSERT(array != nullptr);
  PRIVSEC_ASSERT(!*array);
  *array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
  return CFUtilError(array->get());
}
