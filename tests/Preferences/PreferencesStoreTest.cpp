/*
 * Drives a preferences store through its typed saves and loads, and compares the outcome with the
 * shared preferences file, which the fixture's helpers read and write past the store. Without a
 * held dictionary a save reaches the file at once. After LoadDictionaryCache, saves and loads for
 * that one application work on a dictionary in memory, until SaveDictionaryCache writes it out
 * whole or CloseDictionaryCache drops it. The order of these calls therefore decides whether a
 * check sees the file's value or the held one.
 */
#include <functional>
#include <memory>
#include <optional>

#include "CFPreferences_SharedAppValue.h"
#include "CorvaneShDrOrletUsbPreferences.h"
#include "TestRoot.h"

namespace {

constexpr const char* kApp = "com.corvane.usb.orlet.driver";
constexpr const char* kOtherApp = "com.corvane.usb.orlet.other";

using Store = CorvaneShDrOrletUsbPreferences;

// GoogleTest builds a new fixture for each test, so a dictionary held by fStore in one test can't
// carry over into the next.
class PreferencesStoreTest : public TestRoot {
 protected:
  CFOwned<CFStringRef> fApp = Str(kApp);
  CFOwned<CFStringRef> fOther = Str(kOtherApp);
  Store fStore;

  // The integer the file holds under key, read past the store.
  std::optional<long long> StoredInteger(const char* app, const char* key) {
    CFOwned<CFStringRef> appName = Str(app);
    CFOwned<CFStringRef> keyName = Str(key);
    CFOwned<CFPropertyListRef> value = CFPreferences_CopySharedAppValue(keyName, appName);
    long long out = 0;
    // The null test must come first and the type test before the cast. A missing key, a value of
    // another type and a number that is no exact integer all give nullopt, so comparing with an
    // expected integer fails for each of them.
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberLongLongType, &out))
      return std::nullopt;
    return out;
  }
  void Put(const char* app, const char* key, CFTypeRef value) {
    CFOwned<CFStringRef> appName = Str(app);
    CFOwned<CFStringRef> keyName = Str(key);
    // A fatal assertion leaves only this helper: the calling test is marked as failed but runs on.
    ASSERT_TRUE(CFPreferences_SetSharedAppValue(keyName, value, appName));
  }
  void PutInt(const char* app, const char* key, long long value) {
    // The number is stored as given, not narrowed to a width, so a test can plant values that a
    // typed save would write differently, such as 200 instead of -56.
    CFOwned<CFNumberRef> number = Int(value);
    Put(app, key, number.get());
  }
};

// Every width stores the signed number with the value's bit pattern and
// loads it back exactly as it was saved.
TEST_F(PreferencesStoreTest, ValuesAreStoredAsSignedNumbersOfTheirWidthAndComeBackExactly) {
  // The closures hide the differing widths, so one loop can run every case. Each load widens its
  // result to UInt32 for the comparison with loaded.
  struct Case {
    const char* name;
    std::function<bool(Store&, CFStringRef)> save;
    const char* storedKey;
    long long stored;
    std::function<bool(Store&, CFStringRef, UInt32*)> load;
    UInt32 loaded;
  };
  // The stored number is the value less 2^width when the top bit is set: 200 - 256 = -56 for 8
  // bits. The 32-bit cases lie on both sides of that bit: 0x80000000 is stored as -2147483648,
  // while 0x7FFFFFFF stays 2147483647.
  const Case cases[] = {
      {"UInt8 200", [](Store& s, CFStringRef a) { return s.SaveUInt8(a, "A", 200); }, "A", -56,
       [](Store& s, CFStringRef a, UInt32* out) {
         UInt8 v = 0;
         const bool ok = s.LoadUInt8(a, "A", &v);
         *out = v;
         return ok;
       },
       200},
      {"UInt16 0xFD70", [](Store& s, CFStringRef a) { return s.SaveUInt16(a, "Monitor Mix", 0xFD70); },
       "Monitor Mix", -656,
       [](Store& s, CFStringRef a, UInt32* out) {
         // 0xFD70 is 64880, and 64880 - 65536 = -656.
         UInt16 v = 0;
         const bool ok = s.LoadUInt16(a, "Monitor Mix", &v);
         *out = v;
         return ok;
       },
       0xFD70},
      {"SInt16 -1 read unsigned", [](Store& s, CFStringRef a) { return s.SaveSInt16(a, "B", -1); }, "B", -1,
       [](Store& s, CFStringRef a, UInt32* out) {
         // The signedness of the save and of the load may differ: -1 has the bits 0xFFFF, which
         // read unsigned are 65535.
         UInt16 v = 0;
         const bool ok = s.LoadUInt16(a, "B", &v);
         *out = v;
         return ok;
       },
       65535},
      {"SInt16 -300 read signed", [](Store& s, CFStringRef a) { return s.SaveSInt16(a, "B", -300); }, "B", -300,
       [](Store& s, CFStringRef a, UInt32* out) {
         // Going through SInt32 keeps the sign, so -300 arrives as 0xFFFFFED4, the same bits as
         // the expected value.
         SInt16 v = 0;
         const bool ok = s.LoadSInt16(a, "B", &v);
         *out = static_cast<UInt32>(static_cast<SInt32>(v));
         return ok;
       },
       static_cast<UInt32>(-300)},
      {"UInt32 0x80000000", [](Store& s, CFStringRef a) { return s.SaveUInt32(a, "C", 0x80000000u); }, "C",
       -2147483648LL,
       [](Store& s, CFStringRef a, UInt32* out) { return s.LoadUInt32(a, "C", out); }, 0x80000000u},
      {"UInt32 0x7FFFFFFF", [](Store& s, CFStringRef a) { return s.SaveDataSize4(a, "C", 0x7FFFFFFFu); }, "C",
       2147483647LL,
       [](Store& s, CFStringRef a, UInt32* out) { return s.LoadDataSize4(a, "C", out); }, 0x7FFFFFFFu},
      {"channel UInt8 255", [](Store& s, CFStringRef a) { return s.SaveChannelUInt8(a, "D", 3, 255); },
       "Channel 3 D", -1,
       [](Store& s, CFStringRef a, UInt32* out) {
         UInt8 v = 0;
         const bool ok = s.LoadChannelUInt8(a, "D", 3, &v);
         *out = v;
         return ok;
       },
       255},
      {"channel UInt16 40000", [](Store& s, CFStringRef a) { return s.SaveChannelUInt16(a, "Input Gain", 3, 40000); },
       "Channel 3 Input Gain", -25536,
       [](Store& s, CFStringRef a, UInt32* out) {
         // Saved by the UInt16 method but loaded by the DataSize2 one, so both must form the same
         // key and use the same width: 40000 - 65536 = -25536.
         UInt16 v = 0;
         const bool ok = s.LoadChannelDataSize2(a, "Input Gain", 3, &v);
         *out = v;
         return ok;
       },
       40000},
      {"channel UInt32 max", [](Store& s, CFStringRef a) { return s.SaveChannelUInt32(a, "E", 4294967295u, 0xFFFFFFFEu); },
       "Channel 4294967295 E", -2,
       [](Store& s, CFStringRef a, UInt32* out) { return s.LoadChannelUInt32(a, "E", 4294967295u, out); },
       0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fatal, because some cases share a key ("B", "C"): after a failed save the checks below would
    // read the previous case's number.
    ASSERT_TRUE(c.save(fStore, fApp));
    EXPECT_EQ(StoredInteger(kApp, c.storedKey), c.stored);
    // No case expects 0, so a load that delivers nothing can't pass by chance.
    UInt32 loaded = 0;
    EXPECT_TRUE(c.load(fStore, fApp, &loaded));
    EXPECT_EQ(loaded, c.loaded);
  }
}

// A load is true only for a number that converts exactly to the signed type
// of its width, and a failed load leaves the destination as it was.
TEST_F(PreferencesStoreTest, LoadsRejectWhatDoesNotConvertExactly) {
  // Too large for 16 bits; cut down to them it would read as 4464.
  PutInt(kApp, "Big", 70000);
  PutInt(kApp, "Byte", 200);  // as another writer might store it: not -56
  // One below the signed 8-bit minimum of -128; its low 8 bits alone would read as 127.
  PutInt(kApp, "Small", -129);
  // A string of digits is not parsed, and a Boolean is not taken as 1: neither is a CFNumber.
  Put(kApp, "Text", CFSTR("12"));
  Put(kApp, "Flag", kCFBooleanTrue);
  const double half = 1.5;
  CFOwned<CFNumberRef> real = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &half);
  Put(kApp, "Real", real.get());

  // The starting value differs from zero and from what any of these entries would give if
  // truncated, so a stray write shows.
  UInt16 wide = 0x1234;
  for (const char* key : {"Big", "Text", "Flag", "Real", "Missing"}) {
    EXPECT_FALSE(fStore.LoadUInt16(fApp, key, &wide)) << key;
    EXPECT_EQ(wide, 0x1234) << key;
  }
  UInt8 narrow = 0x42;
  // 200 would fit an unsigned byte, but the limit is the signed range, which ends at 127.
  for (const char* key : {"Byte", "Small", "Big"}) {
    EXPECT_FALSE(fStore.LoadUInt8(fApp, key, &narrow)) << key;
    EXPECT_EQ(narrow, 0x42) << key;
  }
  // The same numbers fit a wider width.
  UInt32 word = 0;
  EXPECT_TRUE(fStore.LoadUInt32(fApp, "Big", &word));
  EXPECT_EQ(word, 70000u);
  EXPECT_TRUE(fStore.LoadUInt16(fApp, "Byte", &wide));
  EXPECT_EQ(wide, 200);
}

TEST_F(PreferencesStoreTest, ChannelKeysAreDistinctFromPlainKeysAndFromEachOther) {
  ASSERT_TRUE(fStore.SaveUInt32(fApp, "Monitor Mix", 1));
  ASSERT_TRUE(fStore.SaveChannelUInt32(fApp, "Monitor Mix", 0, 2));
  // Channel 10 is saved and channel 1 is asked for below, so a key matched only by its beginning
  // would be noticed.
  ASSERT_TRUE(fStore.SaveChannelUInt32(fApp, "Monitor Mix", 10, 3));
  EXPECT_EQ(StoredInteger(kApp, "Monitor Mix"), 1);
  EXPECT_EQ(StoredInteger(kApp, "Channel 0 Monitor Mix"), 2);
  EXPECT_EQ(StoredInteger(kApp, "Channel 10 Monitor Mix"), 3);
  UInt32 value = 0;
  EXPECT_FALSE(fStore.LoadChannelUInt32(fApp, "Monitor Mix", 1, &value));
  EXPECT_TRUE(fStore.LoadChannelUInt32(fApp, "Monitor Mix", 10, &value));
  EXPECT_EQ(value, 3u);

  // Keys are Mac OS Roman text, channel keys included: 0x8E is e-acute.
  ASSERT_TRUE(fStore.SaveUInt8(fApp, "Caf\x8e", 1));
  ASSERT_TRUE(fStore.SaveChannelUInt8(fApp, "Caf\x8e", 2, 5));
  // The check spells the letter as its UTF-8 bytes C3 A9, so it finds the entry only if the save
  // decoded 0x8E as Mac OS Roman.
  EXPECT_EQ(StoredInteger(kApp, "Caf\xc3\xa9"), 1);
  EXPECT_EQ(StoredInteger(kApp, "Channel 2 Caf\xc3\xa9"), 5);
}

TEST_F(PreferencesStoreTest, MissingArgumentsGiveFalseAndTouchNoFile) {
  UInt8 u8 = 0;
  UInt16 u16 = 0;
  SInt16 s16 = 0;
  UInt32 u32 = 0;
  // The seven loads must stay ahead of the saves, because the loop below tells them apart by
  // position.
  const std::function<bool(CFStringRef, const char*, bool)> operations[] = {
      // (application, key, give a destination)
      [&](CFStringRef a, const char* k, bool d) { return fStore.LoadUInt8(a, k, d ? &u8 : nullptr); },
      [&](CFStringRef a, const char* k, bool d) { return fStore.LoadUInt16(a, k, d ? &u16 : nullptr); },
      [&](CFStringRef a, const char* k, bool d) { return fStore.LoadSInt16(a, k, d ? &s16 : nullptr); },
      [&](CFStringRef a, const char* k, bool d) { return fStore.LoadUInt32(a, k, d ? &u32 : nullptr); },
      [&](CFStringRef a, const char* k, bool d) { return fStore.LoadChannelUInt8(a, k, 1, d ? &u8 : nullptr); },
      [&](CFStringRef a, const char* k, bool d) { return fStore.LoadChannelUInt16(a, k, 1, d ? &u16 : nullptr); },
      [&](CFStringRef a, const char* k, bool d) { return fStore.LoadChannelUInt32(a, k, 1, d ? &u32 : nullptr); },
      [&](CFStringRef a, const char* k, bool) { return fStore.SaveUInt8(a, k, 1); },
      [&](CFStringRef a, const char* k, bool) { return fStore.SaveUInt16(a, k, 1); },
      [&](CFStringRef a, const char* k, bool) { return fStore.SaveSInt16(a, k, 1); },
      [&](CFStringRef a, const char* k, bool) { return fStore.SaveUInt32(a, k, 1); },
      [&](CFStringRef a, const char* k, bool) { return fStore.SaveChannelUInt8(a, k, 1, 1); },
      [&](CFStringRef a, const char* k, bool) { return fStore.SaveChannelUInt16(a, k, 1, 1); },
      [&](CFStringRef a, const char* k, bool) { return fStore.SaveChannelUInt32(a, k, 1, 1); },
  };
  int index = 0;
  for (const auto& operation : operations) {
    // The trace shows the position counted from 0, but the increment leaves index counted from 1:
    // the loads are 1 to 7 and the first save is 8.
    SCOPED_TRACE(index++);
    EXPECT_FALSE(operation(nullptr, "Input Gain", true));
    EXPECT_FALSE(operation(fApp, nullptr, true));
    // Only the loads take a destination; for a save this is a valid call
    // that is checked below to have written the file.
    if (index <= 7) {
      EXPECT_FALSE(operation(fApp, "Input Gain", false));
    }
  }
  EXPECT_FALSE(fStore.SetAppValue(nullptr, kCFBooleanTrue, fApp));
  EXPECT_FALSE(fStore.CopySharedAppValue(CFSTR("Input Gain"), nullptr));
  // Checked before any complete call is made, since even a lookup can create folders.
  EXPECT_FALSE(std::filesystem::exists(fRoot + "/Users"));

  EXPECT_TRUE(fStore.SaveUInt8(fApp, "Input Gain", 1));
  EXPECT_TRUE(std::filesystem::exists(PrefsFile(kApp)));
}

TEST_F(PreferencesStoreTest, SavesIntoAHeldCacheReachTheFileOnlyThroughSaveDictionaryCache) {
  PutInt(kApp, "Output Volume", 7);
  const std::string before = ReadText(PrefsFile(kApp));
  ASSERT_TRUE(fStore.LoadDictionaryCache(fApp));

  EXPECT_TRUE(fStore.SaveUInt16(fApp, "Input Gain", 3));
  EXPECT_TRUE(fStore.SaveUInt16(fApp, "Monitor Mix", 0xFD70));
  // A null value removes the key, here only from the held dictionary: the file still has 7.
  EXPECT_TRUE(fStore.SetAppValue(CFSTR("Output Volume"), nullptr, fApp));
  EXPECT_EQ(ReadText(PrefsFile(kApp)), before);
  UInt16 value = 0;
  // "Input Gain" is not in the file yet, so this value can only come from the held dictionary.
  EXPECT_TRUE(fStore.LoadUInt16(fApp, "Input Gain", &value));
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(fStore.LoadUInt16(fApp, "Output Volume", &value));

  // Another application's values still go to its file at once.
  EXPECT_TRUE(fStore.SaveUInt16(fOther, "Input Gain", 9));
  EXPECT_EQ(StoredInteger(kOtherApp, "Input Gain"), 9);
  // So do those of an identifier that differs only in case.
  CFOwned<CFStringRef> upper = Str("COM.CORVANE.USB.ORLET.DRIVER");
  EXPECT_TRUE(fStore.SaveUInt16(upper, "Input Gain", 11));
  EXPECT_EQ(StoredInteger("COM.CORVANE.USB.ORLET.DRIVER", "Input Gain"), 11);
  // Saving for an application whose dictionary is not held fails and does not write out the one
  // that is.
  EXPECT_FALSE(fStore.SaveDictionaryCache(upper));
  EXPECT_FALSE(fStore.SaveDictionaryCache(fOther));
  EXPECT_EQ(ReadText(PrefsFile(kApp)), before);

  // The held dictionary becomes the file's whole content; the cache stays.
  EXPECT_TRUE(fStore.SaveDictionaryCache(fApp));
  EXPECT_EQ(StoredInteger(kApp, "Input Gain"), 3);
  EXPECT_EQ(StoredInteger(kApp, "Monitor Mix"), -656);
  EXPECT_EQ(StoredInteger(kApp, "Output Volume"), std::nullopt);
  // The dictionary is still held after being written, so 4 stays in memory and the file keeps 3.
  EXPECT_TRUE(fStore.SaveUInt16(fApp, "Input Gain", 4));
  EXPECT_EQ(StoredInteger(kApp, "Input Gain"), 3);
}

TEST_F(PreferencesStoreTest, ASecondLoadDictionaryCacheChangesNothing) {
  PutInt(kApp, "Input Gain", 1);
  PutInt(kOtherApp, "Input Gain", 2);
  ASSERT_TRUE(fStore.LoadDictionaryCache(fApp));
  PutInt(kApp, "Input Gain", 5);  // changed behind the cache's back

  for (CFStringRef again : {fApp.get(), fOther.get()}) {
    fStore.LoadDictionaryCache(again);
    UInt16 value = 0;
    // The held dictionary has 1 and the file has 5, so reading 5 would mean that the cache was
    // reloaded or dropped.
    EXPECT_TRUE(fStore.LoadUInt16(fApp, "Input Gain", &value));
    EXPECT_EQ(value, 1) << "the held dictionary was replaced";
    EXPECT_TRUE(fStore.SaveUInt16(fOther, "Output Volume", 6));
    EXPECT_EQ(StoredInteger(kOtherApp, "Output Volume"), 6) << "a cache was taken for the other app";
  }
  EXPECT_FALSE(fStore.LoadDictionaryCache(nullptr));
}

TEST_F(PreferencesStoreTest, ClosingOrDestroyingDiscardsUnsavedChanges) {
  PutInt(kApp, "Input Gain", 1);
  ASSERT_TRUE(fStore.LoadDictionaryCache(fApp));
  ASSERT_TRUE(fStore.SaveUInt16(fApp, "Input Gain", 2));
  fStore.CloseDictionaryCache(fOther);  // not the held one: nothing happens
  UInt16 value = 0;
  ASSERT_TRUE(fStore.LoadUInt16(fApp, "Input Gain", &value));
  EXPECT_EQ(value, 2);
  fStore.CloseDictionaryCache(fApp);
  EXPECT_EQ(StoredInteger(kApp, "Input Gain"), 1);
  // With the cache closed this load goes to the file, where the unsaved 2 never arrived.
  ASSERT_TRUE(fStore.LoadUInt16(fApp, "Input Gain", &value));
  EXPECT_EQ(value, 1);
  // Without a cache, saves reach the file again.
  ASSERT_TRUE(fStore.SaveUInt16(fApp, "Input Gain", 3));
  EXPECT_EQ(StoredInteger(kApp, "Input Gain"), 3);

  {
    // A second store with its own cache; it is destroyed at the end of the block with 4 still
    // unsaved, so the file keeps 3.
    auto store = std::make_unique<Store>();
    ASSERT_TRUE(store->LoadDictionaryCache(fApp));
    ASSERT_TRUE(store->SaveUInt16(fApp, "Input Gain", 4));
  }
  EXPECT_EQ(StoredInteger(kApp, "Input Gain"), 3);
}

TEST_F(PreferencesStoreTest, CacheOfAMissingFileStartsEmptyAndAFailedSaveKeepsIt) {
  // A missing file is no error here: the load succeeds, and the save below goes to memory alone.
  ASSERT_TRUE(fStore.LoadDictionaryCache(fApp));
  ASSERT_TRUE(fStore.SaveUInt16(fApp, "Input Gain", 8));
  EXPECT_FALSE(std::filesystem::exists(PrefsFile(kApp)));

  // A plain file where the preferences folder belongs makes the write fail.
  std::filesystem::create_directories(PrefsFolder());
  std::filesystem::rename(PrefsFolder(), fTop + "/away");
  WriteText(PrefsFolder(), "in the way");
  EXPECT_FALSE(fStore.SaveDictionaryCache(fApp));
  // The plain file has to go first, as a folder can't be renamed onto it.
  std::filesystem::remove(PrefsFolder());
  std::filesystem::rename(fTop + "/away", PrefsFolder());

  // The cache was kept, changes included.
  ASSERT_TRUE(fStore.SaveUInt16(fApp, "Monitor Mix", 1));
  // Had the failed save dropped the cache, this call would return false and the 8 saved before the
  // failure would be lost.
  EXPECT_TRUE(fStore.SaveDictionaryCache(fApp));
  EXPECT_EQ(StoredInteger(kApp, "Input Gain"), 8);
  EXPECT_EQ(StoredInteger(kApp, "Monitor Mix"), 1);
}

}  // namespace
