// The direct view of Core Foundation objects that tools outside the library
// need (plutil): the type ids, a string's UTF-8 text, a number's exact
// value, an array's values and a dictionary's entries in key order without
// copies, and the description text. The library's own internal interface
// (CFInternal.h) includes this file, so there is one declaration of each.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cf {

// ---- Type ids (one per kind of object) --------------------------------------

enum TypeID : CFTypeID {
  kTypeIDString = 7,
  kTypeIDNumber = 22,
  kTypeIDBoolean = 21,
  kTypeIDData = 20,
  kTypeIDDate = 42,
  kTypeIDArray = 19,
  kTypeIDDictionary = 18,
  kTypeIDURL = 29,
  kTypeIDBundle = 31,
  kTypeIDUUID = 34,
  kTypeIDRunLoop = 43,
  kTypeIDRunLoopSource = 46,
};

// ---- Strings ---------------------------------------------------------------

// The text of a string as UTF-8 (always valid UTF-8, no terminating NUL
// counted; the bytes are followed by a NUL all the same). Borrowed.
std::string_view StringUTF8(CFStringRef string);
// Null when text is not valid UTF-8.
CFOwned<CFStringRef> StringCreate(std::string_view utf8);

// ---- Data -------------------------------------------------------------------

CFOwned<CFDataRef> DataCreate(std::vector<UInt8> bytes);
std::span<const UInt8> DataBytes(CFDataRef data);

// ---- Numbers ----------------------------------------------------------------

// The exact value a number holds. Integers that fit SInt64 are kSigned; only
// integers above INT64_MAX are kUnsigned; Float32/Float64 numbers are kDouble.
struct NumberValue {
  enum Kind { kSigned, kUnsigned, kDouble } kind;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
};
NumberValue NumberGetExactValue(CFNumberRef number);
CFOwned<CFNumberRef> NumberCreateSigned(int64_t value);     // kCFNumberSInt64Type
CFOwned<CFNumberRef> NumberCreateUnsigned(uint64_t value);  // exact even above INT64_MAX
CFOwned<CFNumberRef> NumberCreateDouble(double value);      // kCFNumberFloat64Type

// ---- Arrays and dictionaries --------------------------------------------------

std::span<const CFOwned<CFTypeRef>> ArrayValues(CFArrayRef array);
// The entries sorted by key (CFStringCompare without options). False, with
// *out unspecified, when some key is not a string.
bool DictionaryGetSortedEntries(CFDictionaryRef dict,
                                std::vector<std::pair<CFStringRef, CFTypeRef>>* out);

// ---- Descriptions -------------------------------------------------------

// Appends CFCopyDescription's text of cf ("(null)" for null). Nesting beyond
// kCFPropertyListMaxDepth levels shows as "...".
void AppendDescription(std::string& out, CFTypeRef cf, int indent = 0);

}  // namespace cf
