// The settings model's load against the shared preferences file alone: the
// repair of a file that lacks "Input Gain". No device is involved.
#include <optional>
#include <vector>

#include "CFPreferences_SharedAppValue.h"
#include "CorvaneUsbOrletPreferences.h"
#include "TestRoot.h"

namespace {

class SettingsModelLoadTest : public TestRoot {
 protected:
  void PutLevel(const char* key, long long value) {
    CFOwned<CFStringRef> app = Str(kPrefAppName);
    CFOwned<CFStringRef> name = Str(key);
    CFOwned<CFNumberRef> number = Int(value);
    ASSERT_TRUE(CFPreferences_SetSharedAppValue(name, number.get(), app));
  }
  std::optional<long long> StoredLevel(const char* key) {
    CFOwned<CFStringRef> app = Str(kPrefAppName);
    CFOwned<CFStringRef> name = Str(key);
    CFOwned<CFPropertyListRef> value = CFPreferences_CopySharedAppValue(name, app);
    long long out = 0;
    if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberLongLongType, &out))
      return std::nullopt;
    return out;
  }
  static std::vector<SInt32> Levels(const CorvaneUsbOrletPreferences& model) {
    return {model.GetVolume(0), model.GetVolume(1), model.GetVolume(2)};
  }
};

// "Output Volume" and "Monitor Mix" but no "Input Gain": a read-write model
// repairs the file by writing its current levels (a fresh model's defaults,
// over the two saved ones) and reads them back; a read-only model can't, so
// its load fails before it reads the other two, and the file stays as it was.
TEST_F(SettingsModelLoadTest, FileWithoutInputGain) {
  PutLevel(kPrefOutputVolume, 20);
  PutLevel(kPrefMonitorMix, -700);
  const std::string before = ReadText(PrefsFile(kPrefAppName));

  CorvaneUsbOrletPreferences readOnly(true);
  EXPECT_FALSE(readOnly.LoadPreferences());
  EXPECT_EQ(Levels(readOnly), (std::vector<SInt32>{0, 0, -656}));
  EXPECT_EQ(ReadText(PrefsFile(kPrefAppName)), before);

  CorvaneUsbOrletPreferences readWrite(false);
  EXPECT_TRUE(readWrite.LoadPreferences());
  EXPECT_EQ(Levels(readWrite), (std::vector<SInt32>{0, 0, -656}));
  EXPECT_FALSE(readWrite.SettingsHaveChanged());
  EXPECT_EQ(StoredLevel(kPrefInputGain), 0);
  EXPECT_EQ(StoredLevel(kPrefOutputVolume), 0);
  EXPECT_EQ(StoredLevel(kPrefMonitorMix), -656);

  // Repaired: the next load, by either kind of model, reads all three.
  CorvaneUsbOrletPreferences later(true);
  EXPECT_TRUE(later.LoadPreferences());
  EXPECT_EQ(Levels(later), (std::vector<SInt32>{0, 0, -656}));
}

}  // namespace
