/*
 * Stores 8-, 16- and 32-bit numbers under per-application keys, either straight in the shared
 * preferences file or in a dictionary held in memory. Typed calls lead to the calls by data size,
 * which build the key and convert the number, and these end in SetAppValue or CopySharedAppValue,
 * where the choice between dictionary and file is made. While LoadDictionaryCache holds an
 * application's dictionary, reads and writes for that application stay in memory until
 * SaveDictionaryCache writes it out. Other applications still go to their files.
 */
#include "CorvaneShDrOrletUsbPreferences.h"

#include "CFPreferences_SharedAppValue.h"

namespace {

// The stored key: the C string as Mac OS Roman text, or "Channel <n> <key>".
CFOwned<CFStringRef> MakeKey(const char* key, bool channel, UInt32 channelNumber) {
  CFOwned<CFStringRef> plain = CFStringCreateWithCString(kCFAllocatorDefault, key,
                                                         kCFStringEncodingMacRoman);
  // Without a channel the key is used as it stands; a failed conversion returns null here as well,
  // before the format below could use it.
  if (!plain || !channel) return plain;
  // Channel 2 with the key "Gain" gives "Channel 2 Gain". The cast matches the argument to %u, and
  // get() hands the variadic call a plain pointer instead of the owning object.
  return CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("Channel %u %@"),
                                  static_cast<unsigned>(channelNumber), plain.get());
}

// Converts a stored value to the signed type of the width; true only for a
// number that converts exactly.
template <class Signed>
bool ExactValue(CFPropertyListRef value, CFNumberType type, Signed* out) {
  // The null test must come first, because CFGetTypeID may not be given null.
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return false;
  // CFNumberGetValue returns false when the number does not fit: a stored 300 read as SInt8 fails
  // instead of passing as a cut-down value.
  return CFNumberGetValue(static_cast<CFNumberRef>(value), type, out);
}

}  // namespace

CorvaneShDrOrletUsbPreferences::CorvaneShDrOrletUsbPreferences() = default;

CorvaneShDrOrletUsbPreferences::~CorvaneShDrOrletUsbPreferences() {
  // Closing does not write, so changes made in the cache since the last SaveDictionaryCache end
  // with the object.
  if (fUseDictionaryCache) {
    // A separate holder is passed because CloseDictionaryCache resets the member, and the argument
    // should not depend on it.
    const CFOwned<CFStringRef> name = fDictionaryCacheName;
    CloseDictionaryCache(name);
  }
}

// Names are compared by content, so two different string objects with the same text match; with
// options 0 the comparison respects case. A null name never matches.
bool CorvaneShDrOrletUsbPreferences::CacheHeldFor(CFStringRef appName) const {
  return fUseDictionaryCache && appName != nullptr && fDictionaryCacheName &&
         CFStringCompare(fDictionaryCacheName, appName, 0) == kCFCompareEqualTo;
}

// ---- value operations ----

bool CorvaneShDrOrletUsbPreferences::SetAppValue(CFStringRef key, CFPropertyListRef value,
                                                 CFStringRef appName) {
  if (key == nullptr || appName == nullptr) return false;
  if (CacheHeldFor(appName)) {
    // A null value removes the key, as it does on the path to the file.
    if (value != nullptr) {
      CFDictionarySetValue(fDictionaryCache, key, value);
    } else {
      CFDictionaryRemoveValue(fDictionaryCache, key);
    }
    // True here means only that the cache was changed; the file follows with SaveDictionaryCache.
    return true;
  }
  return CFPreferences_SetSharedAppValue(key, value, appName);
}

CFOwned<CFPropertyListRef> CorvaneShDrOrletUsbPreferences::CopySharedAppValue(CFStringRef key,
                                                                             CFStringRef appName) {
  if (key == nullptr || appName == nullptr) return nullptr;
  // The dictionary hands out its value without a reference, so one is taken here. The result then
  // outlives a later change or removal of the key.
  if (CacheHeldFor(appName))
    return CFOwned<CFPropertyListRef>::retain(CFDictionaryGetValue(fDictionaryCache, key));
  return CFPreferences_CopySharedAppValue(key, appName);
}

// ---- generic loads and saves ----

CFOwned<CFPropertyListRef> CorvaneShDrOrletUsbPreferences::CopyValue(CFStringRef appName,
                                                                    const char* key, bool channel,
                                                                    UInt32 channelNumber) {
  // The key is built in the same way as for a save, so a value is found again only with the same
  // channel flag and number.
  CFOwned<CFStringRef> keyString = MakeKey(key, channel, channelNumber);
  if (!keyString) return nullptr;
  return CopySharedAppValue(keyString, appName);
}

bool CorvaneShDrOrletUsbPreferences::SaveNumber(CFStringRef appName, const char* key, bool channel,
                                                UInt32 channelNumber, CFNumberType type,
                                                const void* bits) {
  if (appName == nullptr || key == nullptr) return false;
  CFOwned<CFStringRef> keyString = MakeKey(key, channel, channelNumber);
  if (!keyString) return false;
  // The type tells CFNumberCreate how many bytes to read at bits, so it must match the width of
  // the variable there. The number takes a copy, which is why the callers can point to a local.
  CFOwned<CFNumberRef> number = CFNumberCreate(kCFAllocatorDefault, type, bits);
  if (!number) return false;
  return SetAppValue(keyString, number.get(), appName);
}

// A load writes the destination only when the stored number converts exactly,
// so a failed load leaves the caller's previous value in place.
#define CORVANE_LOAD(appName, key, channel, channelNumber, value, Signed, Unsigned, type) \
  do {                                                                                  \
    if ((appName) == nullptr || (key) == nullptr || (value) == nullptr) return false;  \
    CFOwned<CFPropertyListRef> stored = CopyValue(appName, key, channel, channelNumber); \
    Signed number = 0;                                                                  \
    if (!ExactValue(stored.get(), type, &number)) return false;                         \
    *(value) = static_cast<Unsigned>(number);                                           \
    return true;                                                                        \
  } while (0)

// Expands to the whole body of a save. The value is reinterpreted as signed before it is stored,
// because the loads read signed types: UInt8 200 is stored as -56 and comes back as 200.
#define CORVANE_SAVE(appName, key, channel, channelNumber, value, Signed, type) \
  do {                                                                        \
    const Signed bits = static_cast<Signed>(value);                           \
    return SaveNumber(appName, key, channel, channelNumber, type, &bits);     \
  } while (0)

// The value must lie in the signed range of the width. A stored -56 loads as 200, but a stored
// positive 200 does not fit SInt8, so the load returns false.
bool CorvaneShDrOrletUsbPreferences::LoadDataSize1(CFStringRef appName, const char* key, UInt8* value) {
  CORVANE_LOAD(appName, key, false, 0, value, SInt8, UInt8, kCFNumberSInt8Type);
}
bool CorvaneShDrOrletUsbPreferences::LoadDataSize2(CFStringRef appName, const char* key, UInt16* value) {
  CORVANE_LOAD(appName, key, false, 0, value, SInt16, UInt16, kCFNumberSInt16Type);
}
bool CorvaneShDrOrletUsbPreferences::LoadDataSize4(CFStringRef appName, const char* key, UInt32* value) {
  CORVANE_LOAD(appName, key, false, 0, value, SInt32, UInt32, kCFNumberSInt32Type);
}
// The channel forms differ only in the key. Channel 0 is an ordinary channel with a key starting
// "Channel 0", separate from the key without a channel.
bool CorvaneShDrOrletUsbPreferences::LoadChannelDataSize1(CFStringRef appName, const char* key,
                                                          UInt32 channel, UInt8* value) {
  CORVANE_LOAD(appName, key, true, channel, value, SInt8, UInt8, kCFNumberSInt8Type);
}
bool CorvaneShDrOrletUsbPreferences::LoadChannelDataSize2(CFStringRef appName, const char* key,
                                                          UInt32 channel, UInt16* value) {
  CORVANE_LOAD(appName, key, true, channel, value, SInt16, UInt16, kCFNumberSInt16Type);
}
bool CorvaneShDrOrletUsbPreferences::LoadChannelDataSize4(CFStringRef appName, const char* key,
                                                          UInt32 channel, UInt32* value) {
  CORVANE_LOAD(appName, key, true, channel, value, SInt32, UInt32, kCFNumberSInt32Type);
}

bool CorvaneShDrOrletUsbPreferences::SaveDataSize1(CFStringRef appName, const char* key, UInt8 value) {
  CORVANE_SAVE(appName, key, false, 0, value, SInt8, kCFNumberSInt8Type);
}
bool CorvaneShDrOrletUsbPreferences::SaveDataSize2(CFStringRef appName, const char* key, UInt16 value) {
  CORVANE_SAVE(appName, key, false, 0, value, SInt16, kCFNumberSInt16Type);
}
// UInt32 0xFFFFFFFF is stored as -1, so the number seen in the file can differ from the unsigned
// value that was saved.
bool CorvaneShDrOrletUsbPreferences::SaveDataSize4(CFStringRef appName, const char* key, UInt32 value) {
  CORVANE_SAVE(appName, key, false, 0, value, SInt32, kCFNumberSInt32Type);
}
bool CorvaneShDrOrletUsbPreferences::SaveChannelDataSize1(CFStringRef appName, const char* key,
                                                          UInt32 channel, UInt8 value) {
  CORVANE_SAVE(appName, key, true, channel, value, SInt8, kCFNumberSInt8Type);
}
bool CorvaneShDrOrletUsbPreferences::SaveChannelDataSize2(CFStringRef appName, const char* key,
                                                          UInt32 channel, UInt16 value) {
  CORVANE_SAVE(appName, key, true, channel, value, SInt16, kCFNumberSInt16Type);
}
bool CorvaneShDrOrletUsbPreferences::SaveChannelDataSize4(CFStringRef appName, const char* key,
                                                          UInt32 channel, UInt32 value) {
  CORVANE_SAVE(appName, key, true, channel, value, SInt32, kCFNumberSInt32Type);
}

#undef CORVANE_LOAD
#undef CORVANE_SAVE

// ---- typed forms ----

bool CorvaneShDrOrletUsbPreferences::LoadUInt8(CFStringRef appName, const char* key, UInt8* value) {
  return LoadDataSize1(appName, key, value);
}
bool CorvaneShDrOrletUsbPreferences::LoadUInt16(CFStringRef appName, const char* key, UInt16* value) {
  return LoadDataSize2(appName, key, value);
}
bool CorvaneShDrOrletUsbPreferences::LoadSInt16(CFStringRef appName, const char* key, SInt16* value) {
  // The signed and unsigned types of one width may alias each other, so the load can write through
  // the cast pointer. A stored -656 is written as 0xFD70, which the caller reads as -656.
  return LoadDataSize2(appName, key, reinterpret_cast<UInt16*>(value));
}
bool CorvaneShDrOrletUsbPreferences::LoadUInt32(CFStringRef appName, const char* key, UInt32* value) {
  return LoadDataSize4(appName, key, value);
}
bool CorvaneShDrOrletUsbPreferences::LoadChannelUInt8(CFStringRef appName, const char* key,
                                                      UInt32 channel, UInt8* value) {
  return LoadChannelDataSize1(appName, key, channel, value);
}
bool CorvaneShDrOrletUsbPreferences::LoadChannelUInt16(CFStringRef appName, const char* key,
                                                       UInt32 channel, UInt16* value) {
  return LoadChannelDataSize2(appName, key, channel, value);
}
bool CorvaneShDrOrletUsbPreferences::LoadChannelUInt32(CFStringRef appName, const char* key,
                                                       UInt32 channel, UInt32* value) {
  return LoadChannelDataSize4(appName, key, channel, value);
}

bool CorvaneShDrOrletUsbPreferences::SaveUInt8(CFStringRef appName, const char* key, UInt8 value) {
  return SaveDataSize1(appName, key, value);
}
bool CorvaneShDrOrletUsbPreferences::SaveUInt16(CFStringRef appName, const char* key, UInt16 value) {
  return SaveDataSize2(appName, key, value);
}
// The detour through UInt16 loses nothing: -656 becomes 64880, and the save turns it back into
// -656 before storing it.
bool CorvaneShDrOrletUsbPreferences::SaveSInt16(CFStringRef appName, const char* key, SInt16 value) {
  return SaveDataSize2(appName, key, static_cast<UInt16>(value));
}
bool CorvaneShDrOrletUsbPreferences::SaveUInt32(CFStringRef appName, const char* key, UInt32 value) {
  return SaveDataSize4(appName, key, value);
}
bool CorvaneShDrOrletUsbPreferences::SaveChannelUInt8(CFStringRef appName, const char* key,
                                                      UInt32 channel, UInt8 value) {
  return SaveChannelDataSize1(appName, key, channel, value);
}
bool CorvaneShDrOrletUsbPreferences::SaveChannelUInt16(CFStringRef appName, const char* key,
                                                       UInt32 channel, UInt16 value) {
  return SaveChannelDataSize2(appName, key, channel, value);
}
bool CorvaneShDrOrletUsbPreferences::SaveChannelUInt32(CFStringRef appName, const char* key,
                                                       UInt32 channel, UInt32 value) {
  return SaveChannelDataSize4(appName, key, channel, value);
}

// ---- dictionary cache ----

bool CorvaneShDrOrletUsbPreferences::LoadDictionaryCache(CFStringRef appName) {
  // An open cache is never reloaded or replaced. Asking again for the same application returns
  // true and keeps the unsaved changes; asking for another returns false, and that application's
  // values go on using its file.
  if (fUseDictionaryCache || appName == nullptr) return CacheHeldFor(appName);
  // A file that is missing or unreadable gives an empty dictionary, so the cache opens in that
  // case too; null means that the file's location could not be formed.
  CFOwned<CFMutableDictionaryRef> dictionary = CFPreferences_CopySharedPrefsDictionary(appName);
  if (!dictionary) return false;
  // The members change only after the load has succeeded, so a failed one leaves the object
  // working on the file directly.
  fDictionaryCache = std::move(dictionary);
  // The name is retained because later calls compare against it, when the caller may have released
  // its own reference.
  fDictionaryCacheName = CFOwned<CFStringRef>::retain(appName);
  fUseDictionaryCache = true;
  return true;
}

// Writes the whole dictionary, not just the changed keys, so whatever another process stored in
// the file since LoadDictionaryCache is replaced. The cache stays open afterwards, whatever the
// result, so a failed save can be repeated.
bool CorvaneShDrOrletUsbPreferences::SaveDictionaryCache(CFStringRef appName) {
  if (!CacheHeldFor(appName)) return false;
  return CFPreferences_SetSharedPrefsDictionary(fDictionaryCache.get(), fDictionaryCacheName);
}

// Drops the cache without saving, so a caller who wants the changes kept calls SaveDictionaryCache
// first. A name other than the cached one changes nothing. Afterwards reads and writes go to the
// file again, and another application's cache can be loaded.
void CorvaneShDrOrletUsbPreferences::CloseDictionaryCache(CFStringRef appName) {
  if (!CacheHeldFor(appName)) return;
  fUseDictionaryCache = false;
  fDictionaryCache.reset();
  fDictionaryCacheName.reset();
}
