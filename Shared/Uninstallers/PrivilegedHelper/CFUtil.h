// Small Core Foundation helpers of the helper-tool framework.
#pragma once

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBase.h>

// 0 when the object is present, coreFoundationUnknownErr (-4960) when null.
int CFUtilError(CFTypeRef object);
// 0 when true, -4960 when false.
int CFUtilErrorBoolean(bool value);
// Releases a present object; an empty reference stays empty.
template <class Ref>
void CFUtilRelease(CFOwned<Ref>& object) {
  object.reset();
}
// An empty mutable array of Core Foundation objects; *array must be empty
// on entry and holds the array exactly when the result is 0.
int CFUtilArrayCreateMutable(CFOwned<CFMutableArrayRef>* array);
