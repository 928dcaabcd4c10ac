// The typed preference store: integers of 1, 2 or 4 bytes kept in the shared
// preferences file of one application identifier, under a plain key or under
// "Channel <n> <key>". It can hold one application's whole dictionary in
// memory (the dictionary cache) so that many changes cost one file write.
//
// Values are stored as property-list integers of the signed type of their
// width; an unsigned value's bit pattern is stored as the signed number of the
// same width (200 with width 1 is stored as -56), and a load hands the bit
// pattern back, so every value returns exactly as it was saved. A load is
// true only when the key holds a number that converts exactly to the signed
// type of its width.
//
// Arguments, in order: the application identifier (borrowed, may be null),
// the key as a C string (Mac OS Roman text, may be null), for the channel
// forms the channel number, and last the value or the destination (may be
// null for a load). A missing argument gives false and touches no file.
//
// Threading: none. The store has no lock and is used from the thread that
// owns it; its file access is not coordinated with other processes.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

class CorvaneShDrOrletUsbPreferences {
 public:
  // No dictionary cache held.
  CorvaneShDrOrletUsbPreferences();
  // A held cache is closed: unsaved changes in it are discarded, never written.
  virtual ~CorvaneShDrOrletUsbPreferences();

  CorvaneShDrOrletUsbPreferences(const CorvaneShDrOrletUsbPreferences&) = delete;
  CorvaneShDrOrletUsbPreferences& operator=(const CorvaneShDrOrletUsbPreferences&) = delete;

  // Generic loads and saves; "DataSize" is the width in bytes.
  bool LoadDataSize1(CFStringRef appName, const char* key, UInt8* value);
  bool LoadDataSize2(CFStringRef appName, const char* key, UInt16* value);
  bool LoadDataSize4(CFStringRef appName, const char* key, UInt32* value);
  bool LoadChannelDataSize1(CFStringRef appName, const char* key, UInt32 channel, UInt8* value);
  bool LoadChannelDataSize2(CFStringRef appName, const char* key, UInt32 channel, UInt16* value);
  bool LoadChannelDataSize4(CFStringRef appName, const char* key, UInt32 channel, UInt32* value);

  bool SaveDataSize1(CFStringRef appName, const char* key, UInt8 value);
  bool SaveDataSize2(CFStringRef appName, const char* key, UInt16 value);
  bool SaveDataSize4(CFStringRef appName, const char* key, UInt32 value);
  bool SaveChannelDataSize1(CFStringRef appName, const char* key, UInt32 channel, UInt8 value);
  bool SaveChannelDataSize2(CFStringRef appName, const char* key, UInt32 channel, UInt16 value);
  bool SaveChannelDataSize4(CFStringRef appName, const char* key, UInt32 channel, UInt32 value);

  // Typed forms: they only forward to the generic ones of their width.
  bool LoadUInt8(CFStringRef appName, const char* key, UInt8* value);
  bool LoadUInt16(CFStringRef appName, const char* key, UInt16* value);
  bool LoadSInt16(CFStringRef appName, const char* key, SInt16* value);
  bool LoadUInt32(CFStringRef appName, const char* key, UInt32* value);
  bool LoadChannelUInt8(CFStringRef appName, const char* key, UInt32 channel, UInt8* value);
  bool LoadChannelUInt16(CFStringRef appName, const char* key, UInt32 channel, UInt16* value);
  bool LoadChannelUInt32(CFStringRef appName, const char* key, UInt32 channel, UInt32* value);

  bool SaveUInt8(CFStringRef appName, const char* key, UInt8 value);
  bool SaveUInt16(CFStringRef appName, const char* key, UInt16 value);
  bool SaveSInt16(CFStringRef appName, const char* key, SInt16 value);
  bool SaveUInt32(CFStringRef appName, const char* key, UInt32 value);
  bool SaveChannelUInt8(CFStringRef appName, const char* key, UInt32 channel, UInt8 value);
  bool SaveChannelUInt16(CFStringRef appName, const char* key, UInt32 channel, UInt16 value);
  bool SaveChannelUInt32(CFStringRef appName, const char* key, UInt32 channel, UInt32 value);

  // Value operations; both expect a key and an application identifier. They
  // work on the held dictionary when a cache is held for appName (exact,
  // case-sensitive comparison), else on the file.
  // Sets the key to value, or removes it when value is null.
  bool SetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef appName);
  // The key's value, or null.
  CFOwned<CFPropertyListRef> CopySharedAppValue(CFStringRef key, CFStringRef appName);

  // Dictionary cache. Load starts holding appName's whole dictionary (an empty
  // one when the file is missing or holds no dictionary) only when no cache is
  // held and appName is given; it returns whether a cache for appName is held
  // afterwards. Save writes the held dictionary as the file's whole content
  // when the cache is held for appName (false otherwise, or when the write
  // fails); the cache stays held either way. Close drops the held dictionary
  // without writing it when it is held for appName.
  bool LoadDictionaryCache(CFStringRef appName);
  bool SaveDictionaryCache(CFStringRef appName);
  void CloseDictionaryCache(CFStringRef appName);

 protected:
  // Set together and cleared together; at most one cache is held at a time.
  CFOwned<CFMutableDictionaryRef> fDictionaryCache;  // the held dictionary, or null
  bool fUseDictionaryCache = false;                  // a cache is held
  CFOwned<CFStringRef> fDictionaryCacheName;         // its application identifier, or null

 private:
  bool CacheHeldFor(CFStringRef appName) const;
  CFOwned<CFPropertyListRef> CopyValue(CFStringRef appName, const char* key, bool channel,
                                       UInt32 channelNumber);
  bool SaveNumber(CFStringRef appName, const char* key, bool channel, UInt32 channelNumber,
                  CFNumberType type, const void* bits);
};
