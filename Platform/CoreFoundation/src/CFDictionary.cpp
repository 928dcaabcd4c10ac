// Dictionaries: keys compared with CFEqual and CFHash, keys and values retained.

#include "CFObjects.h"

#include <algorithm>

// Maps retained keys to retained values in fMap, which holds bare pointers, so the code here must
// balance each reference by hand. The cf functions take over references their caller owns, through
// InsertAdopting, while the CFDictionary functions retain what they are given. Releases come after
// the map has been updated, since freeing an object can run other code. Lookups return borrowed
// pointers, and a capacity of 0 means no limit.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

namespace cf {

Dictionary::~Dictionary() { Clear(); }

void Dictionary::Clear() {
  // Release after unlinking, so that no callee sees a half-cleared map.
  auto old = std::move(fMap);
  // A moved-from map is valid but its contents are unspecified, so it is emptied explicitly.
  fMap.clear();
  for (auto& [key, value] : old) {
    CFRelease(key);
    CFRelease(value);
  }
}

// Takes over one reference to the key and one to the value in either case. Returns true if the key
// was new, and false if it was present, when the value is replaced but the stored key object
// stays.
bool Dictionary::InsertAdopting(CFTypeRef key, CFTypeRef value) {
  auto found = fMap.find(key);
  if (found != fMap.end()) {
    CFTypeRef old = found->second;
    found->second = value;
    CFRelease(old);
    // The map keeps its original equal key, so the reference passed in has no owner left and must
    // be dropped.
    CFRelease(key);
    return false;
  }
  // Checked just when an entry is added, so replacing a value works in a full dictionary.
  CF_ASSERT(fCapacity == 0 || static_cast<CFIndex>(fMap.size()) < fCapacity);
  fMap.emplace(key, value);
  return true;
}

// Containers compare through CFEqual, which walks nested containers without
// recursion.
bool Dictionary::CFInternalEqual(CFTypeRef other) const { return CFEqual(this, other); }

void Dictionary::CFInternalDescribe(std::string& out, int indent) const {
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries(fMap.begin(), fMap.end());
  // CFStringCompare needs strings on both sides, so one key of another type leaves the entries in
  // map order. Sorting makes the text independent of that order.
  bool allStrings = std::all_of(entries.begin(), entries.end(),
                                [](const auto& e) { return e.first->CFInternalTypeID() == kTypeIDString; });
  if (allStrings) {
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return CFStringCompare(static_cast<CFStringRef>(a.first), static_cast<CFStringRef>(b.first), 0) ==
             kCFCompareLessThan;
    });
  }
  out += "{\n";
  for (const auto& [key, value] : entries) {
    AppendIndent(out, indent + 1);
    AppendDescription(out, key, indent + 1);
    out += " = ";
    AppendDescription(out, value, indent + 1);
    out += ";\n";
  }
  AppendIndent(out, indent);
  out += '}';
}

namespace {
// Moves each pair's references out of the handles into the map. A repeated key keeps its first key
// object and its last value.
CFOwned<CFDictionaryRef> Build(std::vector<Entry> entries, bool isMutable) {
  auto* dict = new Dictionary(isMutable, 0);
  dict->fMap.reserve(entries.size());
  for (auto& [key, value] : entries) {
    CF_ASSERT(key && value);
    dict->InsertAdopting(key.release(), value.release());
  }
  return CFOwned<CFDictionaryRef>::adopt(dict);
}
}  // namespace

CFOwned<CFDictionaryRef> DictionaryCreate(std::vector<Entry> entries) { return Build(std::move(entries), false); }

CFOwned<CFMutableDictionaryRef> DictionaryCreateMutable(std::vector<Entry> entries) {
  CFOwned<CFDictionaryRef> dict = Build(std::move(entries), true);
  // Hands the single reference from one handle to the other without touching the count. Dropping
  // const fits, as Build was told to make the object mutable.
  return CFOwned<CFMutableDictionaryRef>::adopt(const_cast<CFMutableDictionaryRef>(dict.release()));
}

// Does not test fMutable, so it can also fill a dictionary created immutable. Returns false when
// the key was already there and its value was replaced.
bool DictionaryInsertOwned(CFDictionaryRef dict, CFOwned<CFTypeRef> key, CFOwned<CFTypeRef> value) {
  CF_ASSERT_TYPE(dict, kTypeIDDictionary);
  CF_ASSERT(key && value);
  auto* d = const_cast<Dictionary*>(static_cast<const Dictionary*>(dict));
  return d->InsertAdopting(key.release(), value.release());
}

bool DictionaryIsMutable(CFDictionaryRef dict) {
  CF_ASSERT_TYPE(dict, kTypeIDDictionary);
  return static_cast<const Dictionary*>(dict)->fMutable;
}

// Gives borrowed pairs in key order. It returns false at the first key that is not a string, and
// out may then hold some unsorted entries that the caller should ignore.
bool DictionaryGetSortedEntries(CFDictionaryRef dict, std::vector<std::pair<CFStringRef, CFTypeRef>>* out) {
  CF_ASSERT_TYPE(dict, kTypeIDDictionary);
  CF_ASSERT(out != nullptr);
  const auto& map = static_cast<const Dictionary*>(dict)->fMap;
  out->clear();
  out->reserve(map.size());
  for (const auto& [key, value] : map) {
    if (key->CFInternalTypeID() != kTypeIDString) return false;
    out->emplace_back(static_cast<CFStringRef>(key), value);
  }
  std::sort(out->begin(), out->end(), [](const auto& a, const auto& b) {
    return CFStringCompare(a.first, b.first, 0) == kCFCompareLessThan;
  });
  return true;
}

}  // namespace cf

namespace {
const cf::Dictionary* AsDict(CFDictionaryRef dict) {
  CF_ASSERT_TYPE(dict, cf::kTypeIDDictionary);
  return static_cast<const cf::Dictionary*>(dict);
}
// Gate for the changing functions: a dictionary created immutable fails here even if its pointer
// was cast.
cf::Dictionary* AsMutableDict(CFMutableDictionaryRef dict) {
  CF_ASSERT_TYPE(dict, cf::kTypeIDDictionary);
  auto* d = static_cast<cf::Dictionary*>(dict);
  CF_ASSERT(d->fMutable);
  return d;
}
cf::Dictionary* CopyOf(const cf::Dictionary* source, bool isMutable, CFIndex capacity) {
  auto* copy = new cf::Dictionary(isMutable, capacity);
  copy->fMap.reserve(source->fMap.size());
  // The source's keys are already distinct, so entries go in without a lookup. Keys and values are
  // shared with the source, each gaining a reference.
  for (const auto& [key, value] : source->fMap) copy->fMap.emplace(CFRetain(key), CFRetain(value));
  return copy;
}
}  // namespace

CFTypeID CFDictionaryGetTypeID() { return cf::kTypeIDDictionary; }

CFOwned<CFDictionaryRef> CFDictionaryCreate(CFAllocatorRef, const CFTypeRef* keys, const CFTypeRef* values,
                                            CFIndex numValues, const CFDictionaryKeyCallBacks*,
                                            const CFDictionaryValueCallBacks*) {
  CF_ASSERT(numValues >= 0);
  CF_ASSERT((keys != nullptr && values != nullptr) || numValues == 0);
  auto* dict = new cf::Dictionary(false, 0);
  dict->fMap.reserve(static_cast<size_t>(numValues));
  for (CFIndex i = 0; i < numValues; ++i) {
    CF_ASSERT(keys[i] != nullptr && values[i] != nullptr);
    // InsertAdopting consumes both new references. With keys a, b, a and values 1, 2, 3 the result
    // has two entries, a with 3 and b with 2.
    dict->InsertAdopting(CFRetain(keys[i]), CFRetain(values[i]));
  }
  return CFOwned<CFDictionaryRef>::adopt(dict);
}

CFOwned<CFDictionaryRef> CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
  const cf::Dictionary* d = AsDict(theDict);
  // Sharing works because the public changing functions refuse an immutable dictionary.
  if (!d->fMutable) return CFOwned<CFDictionaryRef>::retain(theDict);  // immutable: its own copy
  return CFOwned<CFDictionaryRef>::adopt(CopyOf(d, false, 0));
}

CFOwned<CFMutableDictionaryRef> CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                          const CFDictionaryKeyCallBacks*,
                                                          const CFDictionaryValueCallBacks*) {
  CF_ASSERT(capacity >= 0);
  return CFOwned<CFMutableDictionaryRef>::adopt(new cf::Dictionary(true, capacity));
}

CFOwned<CFMutableDictionaryRef> CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                              CFDictionaryRef theDict) {
  const cf::Dictionary* d = AsDict(theDict);
  CF_ASSERT(capacity >= 0);
  // A limit below the current count is refused, so 4 entries need a capacity of 0 or at least 4.
  CF_ASSERT(capacity == 0 || static_cast<size_t>(capacity) >= d->fMap.size());
  return CFOwned<CFMutableDictionaryRef>::adopt(CopyOf(d, true, capacity));
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) { return static_cast<CFIndex>(AsDict(theDict)->fMap.size()); }

// Null means the key is absent, as null values are kept out when entries are added. The result
// stays valid only while the dictionary or someone else holds it.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef theDict, CFTypeRef key) {
  const cf::Dictionary* d = AsDict(theDict);
  CF_ASSERT(key != nullptr);
  auto found = d->fMap.find(key);
  return found == d->fMap.end() ? nullptr : found->second;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, CFTypeRef key, CFTypeRef* value) {
  const cf::Dictionary* d = AsDict(theDict);
  CF_ASSERT(key != nullptr);
  auto found = d->fMap.find(key);
  if (found == d->fMap.end()) return false;
  // On a miss the caller's variable is left untouched. A null pointer asks just whether the key
  // exists.
  if (value != nullptr) *value = found->second;
  return true;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, CFTypeRef key) {
  return CFDictionaryGetValueIfPresent(theDict, key, nullptr);
}

// Either array may be null to skip it; one that is given must have room for the full count. The
// same index in both belongs to one entry.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, CFTypeRef* keys, CFTypeRef* values) {
  const cf::Dictionary* d = AsDict(theDict);
  size_t i = 0;
  for (const auto& [key, value] : d->fMap) {
    if (keys != nullptr) keys[i] = key;
    if (values != nullptr) values[i] = value;
    ++i;
  }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context) {
  const cf::Dictionary* d = AsDict(theDict);
  CF_ASSERT(applier != nullptr);
  // The applier must not add or remove keys in this dictionary, as that can invalidate the
  // iteration.
  for (const auto& [key, value] : d->fMap) applier(key, value, context);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, CFTypeRef key, CFTypeRef value) {
  cf::Dictionary* d = AsMutableDict(theDict);
  CF_ASSERT(key != nullptr && value != nullptr);
  auto found = d->fMap.find(key);
  if (found != d->fMap.end()) {
    CFTypeRef old = found->second;
    // Retains the new value before releasing the old. If both are the same object with a count of
    // 1, it goes to 2 and back to 1, where the reverse order would free it.
    found->second = CFRetain(value);
    CFRelease(old);
    return;
  }
  CF_ASSERT(d->fCapacity == 0 || static_cast<CFIndex>(d->fMap.size()) < d->fCapacity);
  d->fMap.emplace(CFRetain(key), CFRetain(value));
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, CFTypeRef key, CFTypeRef value) {
  cf::Dictionary* d = AsMutableDict(theDict);
  CF_ASSERT(key != nullptr && value != nullptr);
  // Comes before the capacity check, so adding a key that is already present is harmless in a full
  // dictionary.
  if (d->fMap.find(key) != d->fMap.end()) return;  // an existing key keeps its value
  CF_ASSERT(d->fCapacity == 0 || static_cast<CFIndex>(d->fMap.size()) < d->fCapacity);
  d->fMap.emplace(CFRetain(key), CFRetain(value));
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, CFTypeRef key, CFTypeRef value) {
  cf::Dictionary* d = AsMutableDict(theDict);
  CF_ASSERT(key != nullptr && value != nullptr);
  auto found = d->fMap.find(key);
  // Since this never adds an entry, no capacity check is needed.
  if (found == d->fMap.end()) return;  // only an existing key changes
  CFTypeRef old = found->second;
  found->second = CFRetain(value);
  CFRelease(old);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, CFTypeRef key) {
  cf::Dictionary* d = AsMutableDict(theDict);
  CF_ASSERT(key != nullptr);
  auto found = d->fMap.find(key);
  if (found == d->fMap.end()) return;
  // Erasing destroys the map's entry, so both pointers are saved first and released afterwards.
  // The key argument may be the stored key itself and must not be used after that release.
  CFTypeRef oldKey = found->first;
  CFTypeRef oldValue = found->second;
  d->fMap.erase(found);
  CFRelease(oldKey);
  CFRelease(oldValue);
}

// Clear detaches the entries before releasing them, so code run by a release finds the dictionary
// already empty.
void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) { AsMutableDict(theDict)->Clear(); }
