/*
 * Moves the three 16-bit levels between memory, the preferences file and the device. fPref holds
 * the working levels and fPrefCopy the snapshot that SettingsHaveChanged compares them with.
 * Loading, a successful GetPreferences and SetPreferences renew the snapshot; SetVolume and
 * SavePreferences leave it alone, so a level altered by SetVolume counts as a change until one of
 * the others runs.
 */
#include "CorvaneUsbOrletPreferences.h"

#include "CorvaneUsbOrletUserClient.h"

namespace {

// Level index -> driver property; 0 for an index outside 0..2.
UInt32 PropertyForIndex(SInt32 index) {
  // The driver's property ids start at 1, so 0 is free to mean "no such level".
  switch (index) {
    case 0: return kCorvanePropertyInputGain;
    case 1: return kCorvanePropertyOutputVolume;
    case 2: return kCorvanePropertyMonitorMix;
    default: return 0;
  }
}

}  // namespace

CorvaneUsbOrletPreferences::CorvaneUsbOrletPreferences(bool readOnly)
    : fPref(kDefaultPreferenceData), fPrefCopy(kDefaultPreferenceData), fIsReadOnly(readOnly) {}

CFOwned<CFStringRef> CorvaneUsbOrletPreferences::CreateAppName() const {
  return CFStringCreateWithCString(kCFAllocatorDefault, kPrefAppName, kCFStringEncodingMacRoman);
}

bool CorvaneUsbOrletPreferences::LoadLevel(CFStringRef appName, const char* key, int index) {
  UInt16 bits = 0;
  if (!LoadUInt16(appName, key, &bits)) return false;
  // The store holds unsigned 16-bit numbers; the cast brings the sign back, so 0xFD70 (64880)
  // becomes -656.
  fPref.volume[index] = static_cast<SInt16>(bits);
  return true;
}

bool CorvaneUsbOrletPreferences::LoadPreferences() {
  bool result = false;
  if (CFOwned<CFStringRef> appName = CreateAppName()) {
    bool inputGain = LoadLevel(appName, kPrefInputGain, 0);
    if (!inputGain) {
      // A file without "Input Gain" is repaired by writing the current
      // levels; a read-only model can't, so its second read fails too.
      (void)SavePreferences();
      inputGain = LoadLevel(appName, kPrefInputGain, 0);
    }
    if (inputGain && LoadLevel(appName, kPrefMonitorMix, 2)) {
      result = LoadLevel(appName, kPrefOutputVolume, 1);
    }
  }
  // Taken after a partial load too, so SettingsHaveChanged gives false right after any load.
  fPrefCopy = fPref;
  return result;
}

bool CorvaneUsbOrletPreferences::SavePreferences() {
  if (fIsReadOnly) return false;
  CFOwned<CFStringRef> appName = CreateAppName();
  if (!appName) return false;
  // Stops at the first failed write, so the file can then hold a new input gain beside older
  // values of the others.
  return SaveUInt16(appName, kPrefInputGain, static_cast<UInt16>(fPref.volume[0])) &&
         SaveUInt16(appName, kPrefMonitorMix, static_cast<UInt16>(fPref.volume[2])) &&
         SaveUInt16(appName, kPrefOutputVolume, static_cast<UInt16>(fPref.volume[1]));
}

bool CorvaneUsbOrletPreferences::GetPreferences(CorvaneUsbOrletUserClient& userClient) {
  // The call below writes straight into fPref, so the old levels are kept to put back if it fails.
  const PreferenceData before = fPref;
  if (userClient.GetPreferenceData(&fPref) != kIOReturnSuccess) {
    fPref = before;
    return false;
  }
  fPrefCopy = fPref;
  return true;
}

bool CorvaneUsbOrletPreferences::SetPreferences(CorvaneUsbOrletUserClient& userClient) {
  const IOReturn sent = userClient.SetPreferenceData(&fPref);
  (void)SavePreferences();
  // The snapshot follows even when the device refused the levels; only the result tells the
  // caller.
  fPrefCopy = fPref;
  return sent == kIOReturnSuccess;
}

SInt32 CorvaneUsbOrletPreferences::GetVolume(SInt32 index) const {
  if (index < 0 || index > 2) return 0;
  return fPref.volume[index];
}

void CorvaneUsbOrletPreferences::SetVolume(CorvaneUsbOrletUserClient& userClient, SInt32 index,
                                           SInt32 level) {
  const UInt32 property = PropertyForIndex(index);
  // This also guards the array: a property other than 0 means index is 0..2.
  if (property == 0) return;
  // Only the low 16 bits survive: 70000 (0x11170) is stored as 4464 (0x1170).
  fPref.volume[index] = static_cast<SInt16>(static_cast<UInt16>(level));
  // The value sent always equals the stored level: 40000 is stored as
  // -25536 and sent as 0xFFFF9C40.
  const SInt32 stored = fPref.volume[index];
  (void)SetProperty(userClient, static_cast<SInt32>(property), static_cast<UInt32>(stored));
}

bool CorvaneUsbOrletPreferences::GetProperty(CorvaneUsbOrletUserClient& userClient, SInt32 property,
                                             UInt32* value) {
  return userClient.GetProperty(static_cast<UInt32>(property), value) == kIOReturnSuccess;
}

bool CorvaneUsbOrletPreferences::SetProperty(CorvaneUsbOrletUserClient& userClient, SInt32 property,
                                             UInt32 value) {
  return userClient.SetProperty(static_cast<UInt32>(property), value) == kIOReturnSuccess;
}

bool CorvaneUsbOrletPreferences::SettingsHaveChanged() const {
  for (int i = 0; i < 3; ++i) {
    if (fPref.volume[i] != fPrefCopy.volume[i]) return true;
  }
  return false;
}
