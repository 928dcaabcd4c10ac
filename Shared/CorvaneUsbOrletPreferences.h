// The settings model: the device's three levels (input gain, output volume,
// monitor mix), moved between the shared preferences file (through the typed
// store it derives from), the device (through the user client passed to each
// call) and its callers. It also keeps a snapshot of the levels as last
// synchronised, so a caller can ask whether anything changed since.
//
// A read-only model never writes the file. Nothing here logs: every failure
// is a false result or, for SetVolume, nothing at all.
//
// Ownership: shared (std::shared_ptr) between its creator and the user client
// made over it; the model holds no reference to the user client.
//
// Threading: no lock; used from one thread per process (the service's
// run-loop thread, the pane's main thread). The listener thread never
// touches it.
#pragma once

#include "CorvaneShDrOrletUsbPreferences.h"
#include "DriverContract.h"

class CorvaneUsbOrletUserClient;

// The application identifier of the shared preferences and the file keys.
inline constexpr const char* kPrefAppName = "com.corvane.usb.orlet.driver";
inline constexpr const char* kPrefInputGain = "Input Gain";
inline constexpr const char* kPrefOutputVolume = "Output Volume";
inline constexpr const char* kPrefMonitorMix = "Monitor Mix";

// Level defaults: input gain 0, output volume 0, monitor mix -656 (0xFD70).
inline constexpr PreferenceData kDefaultPreferenceData = {{0, 0, -656}};

class CorvaneUsbOrletPreferences : public CorvaneShDrOrletUsbPreferences {
 public:
  // init: read-write. initWithReadOnlyFlag: as given. Default levels.
  explicit CorvaneUsbOrletPreferences(bool readOnly = false);
  ~CorvaneUsbOrletPreferences() override = default;

  bool IsReadOnly() const { return fIsReadOnly; }

  // Reads "Input Gain", "Monitor Mix" and "Output Volume", in this order,
  // stopping at the first that can't be read; a level not read keeps its
  // value. A file without "Input Gain" is repaired first by writing the
  // current levels (read-write models only). Updates the snapshot always.
  bool LoadPreferences();
  // Writes the three levels (a read-only model writes nothing and gives
  // false). The snapshot is not changed.
  bool SavePreferences();

  // Takes the device's levels; on failure the levels are exactly those
  // before the call and the snapshot is unchanged.
  bool GetPreferences(CorvaneUsbOrletUserClient& userClient);
  // Sends the levels, saves them (read-write models) whatever the device
  // said, updates the snapshot, and reports whether the device took them.
  bool SetPreferences(CorvaneUsbOrletUserClient& userClient);

  // The level at index 0..2, sign-extended. Other indexes give 0.
  SInt32 GetVolume(SInt32 index) const;
  // Stores the low 16 bits of level at index 0..2 and sends the stored level,
  // sign-extended, as driver property 1002..1004. Other indexes do nothing.
  void SetVolume(CorvaneUsbOrletUserClient& userClient, SInt32 index, SInt32 level);

  bool GetProperty(CorvaneUsbOrletUserClient& userClient, SInt32 property, UInt32* value);
  bool SetProperty(CorvaneUsbOrletUserClient& userClient, SInt32 property, UInt32 value);

  // A current level differs from the snapshot.
  bool SettingsHaveChanged() const;

 protected:
  PreferenceData fPref;
  PreferenceData fPrefCopy;
  const bool fIsReadOnly;

 private:
  CFOwned<CFStringRef> CreateAppName() const;
  bool LoadLevel(CFStringRef appName, const char* key, int index);
};
