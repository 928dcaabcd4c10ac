// Internal interface of the Core Foundation stand-in, shared by its source
// files (the objects, the property-list reader and writer, plutil).
//
// It gives direct, copy-free access to what the public calls hide: a string's
// UTF-8 text, a number's exact value, building arrays and dictionaries by
// moving owned references in, mutable strings and data (for
// kCFPropertyListMutableContainersAndLeaves), and a dictionary's entries
// sorted by key. Nothing outside Platform/CoreFoundation includes this file.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cf {

// ---- Programming errors ---------------------------------------------------

// Prints "<file>:<line>: failed assertion `<condition>'" and aborts.
[[noreturn]] void AssertFailed(const char* file, unsigned line, const char* condition);

#define CF_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::cf::AssertFailed(__FILE__, __LINE__, #condition))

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
// A string flagged mutable (StringIsMutable below): what the property-list reader
// makes for kCFPropertyListMutableContainersAndLeaves.
CFOwned<CFMutableStringRef> StringCreateMutable(std::string_view utf8);
bool StringIsMutable(CFStringRef string);
// True when the bytes are valid UTF-8 (no surrogates, no overlong forms).
bool IsValidUTF8(std::string_view bytes);
// What a string keeps about its text, found in the same pass that checks it.
struct UTF8Facts {
  CFIndex length16 = 0;  // UTF-16 code units
  bool ascii = true;
};
// IsValidUTF8, filling *facts (which may be null) when the text is valid.
bool ScanUTF8(std::string_view bytes, UTF8Facts* facts);
// A string that takes over text, a buffer from std::malloc holding size bytes
// followed by a NUL, without copying it. Null, with the buffer freed, when
// the text is not valid UTF-8. For readers that build large texts.
CFOwned<CFStringRef> StringCreateAdopting(char* text, size_t size, bool isMutable);

// ---- Data -------------------------------------------------------------------

CFOwned<CFDataRef> DataCreate(std::vector<UInt8> bytes);
CFOwned<CFMutableDataRef> DataCreateMutable(std::vector<UInt8> bytes);
bool DataIsMutable(CFDataRef data);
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

// ---- Arrays -----------------------------------------------------------------

// The values are moved in: no extra retain or release. Values must not be null.
CFOwned<CFArrayRef> ArrayCreate(std::vector<CFOwned<CFTypeRef>> values);
CFOwned<CFMutableArrayRef> ArrayCreateMutable(std::vector<CFOwned<CFTypeRef>> values);
// Appends without an extra retain (for building an array of any mutability
// before it is handed out; the immutable flag is not checked here).
void ArrayAppendOwned(CFArrayRef array, CFOwned<CFTypeRef> value);
bool ArrayIsMutable(CFArrayRef array);
std::span<const CFOwned<CFTypeRef>> ArrayValues(CFArrayRef array);

// ---- Dictionaries -----------------------------------------------------------

using Entry = std::pair<CFOwned<CFTypeRef>, CFOwned<CFTypeRef>>;
// Entries are moved in; for a repeated key the later value wins.
CFOwned<CFDictionaryRef> DictionaryCreate(std::vector<Entry> entries);
CFOwned<CFMutableDictionaryRef> DictionaryCreateMutable(std::vector<Entry> entries);
// Inserts without extra retains (for building a dictionary before it is
// handed out; the immutable flag is not checked here). Returns false, and
// replaces the value, when the key was already present.
bool DictionaryInsertOwned(CFDictionaryRef dict, CFOwned<CFTypeRef> key, CFOwned<CFTypeRef> value);
bool DictionaryIsMutable(CFDictionaryRef dict);
// The entries sorted by key (CFStringCompare without options). False, with
// *out unspecified, when some key is not a string.
bool DictionaryGetSortedEntries(CFDictionaryRef dict,
                                std::vector<std::pair<CFStringRef, CFTypeRef>>* out);

// ---- Descriptions -------------------------------------------------------

// Appends CFCopyDescription's text of cf ("(null)" for null). Nesting beyond
// kCFPropertyListMaxDepth levels shows as "...".
void AppendDescription(std::string& out, CFTypeRef cf, int indent = 0);

// ---- Hashing helper ---------------------------------------------------------

inline CFHashCode HashBytes(const void* data, size_t size) {
  // FNV-1a, 64 bit.
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = 1469598103934665603ULL;
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ULL;
  }
  return static_cast<CFHashCode>(h);
}

}  // namespace cf
