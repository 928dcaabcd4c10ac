// Internal interface of the Core Foundation stand-in, shared by its source
// files (the objects, the property-list reader and writer). What tools may
// use as well stands in CFDirect.h, which this file includes.
//
// It gives direct, copy-free access to what the public calls hide: a string's
// UTF-8 text, a number's exact value, building arrays and dictionaries by
// moving owned references in, mutable strings and data (for
// kCFPropertyListMutableContainersAndLeaves), and a dictionary's entries
// sorted by key. Nothing outside Platform/CoreFoundation includes this file
// but the property-list tests and fuzzer.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include "CFDirect.h"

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

// ---- Strings ---------------------------------------------------------------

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

CFOwned<CFMutableDataRef> DataCreateMutable(std::vector<UInt8> bytes);
bool DataIsMutable(CFDataRef data);

// ---- Numbers ----------------------------------------------------------------


// ---- Arrays -----------------------------------------------------------------

// The values are moved in: no extra retain or release. Values must not be null.
CFOwned<CFArrayRef> ArrayCreate(std::vector<CFOwned<CFTypeRef>> values);
CFOwned<CFMutableArrayRef> ArrayCreateMutable(std::vector<CFOwned<CFTypeRef>> values);
// Appends without an extra retain (for building an array of any mutability
// before it is handed out; the immutable flag is not checked here).
void ArrayAppendOwned(CFArrayRef array, CFOwned<CFTypeRef> value);
bool ArrayIsMutable(CFArrayRef array);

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
