// The configuration service: owns the read-only settings model, the one
// user-client object and the arrival monitor, and holds the attach policy
// that runs for every Corvane USB device the monitor reports.
//
// Threading: everything runs on the main thread (start-up, arrivals
// delivered by its run loop, teardown). The only other thread is the
// user client's data-queue listener, which never touches this object.
#pragma once

#include "CorvaneUsbDeviceMonitor.h"

#include <CoreFoundation/CoreFoundation.h>

#include <memory>

class CorvaneShDrOrletUsbDeviceEntry;
class CorvaneUsbOrletPreferences;
class CorvaneUsbOrletUserClient;

// The product version, printed for "-v" and "-V".
inline constexpr const char* kConfigServiceVersion = ORLET_VERSION;

// The attach policy's constants.
inline constexpr UInt32 kOrletProductId = 0x1A37;
inline constexpr const char* kDriverTypeKey = "CorvaneDriverType";
inline constexpr const char* kPrimaryDriverType = "Primary";
inline constexpr const char* kUserClientProviderClass = "CorvaneUsbOrletUserClientDevice";
inline constexpr int kConnectAttempts = 6;
inline constexpr UInt32 kConnectRetryTicks = 15;  // 250 ms after each failed attempt
inline constexpr const char* kReenumerateFailedMessage =
    "Unable to obtain access to Kelvo USB device. Try re-installing the Corvane software.\n";

// Logged at LOG_ERR before the service exits with status 1 because there is
// no kernel to watch (the %s is the monitor's own reason, ending in a line
// feed), or because the kernel went away while it watched.
inline constexpr const char* kKernelAbsentMessage =
    "Unable to watch for the Corvane USB device, the I/O Kit kernel is not available: %s";
inline constexpr const char* kKernelLostMessage =
    "Lost the I/O Kit kernel while watching for the Corvane USB device; exiting.\n";

class ConfigurationService : public PDeviceObserver {
 public:
  // initArg:: — builds the service and starts the monitor, which reports the
  // devices already present before this returns. Nothing when the service is
  // not to run: "-v" or "-V" as the first argument (the version is printed),
  // or a part that cannot be made. init is initArg(-1, nullptr).
  static std::unique_ptr<ConfigurationService> initArg(int argc, const char* const* argv);
  static std::unique_ptr<ConfigurationService> initArg(int argc) { return initArg(argc, nullptr); }
  static std::unique_ptr<ConfigurationService> init() { return initArg(-1, nullptr); }

  // Stops the monitor, disconnects the user client (joining its listener),
  // then releases the model. Nothing is saved.
  ~ConfigurationService() override;

  ConfigurationService(const ConfigurationService&) = delete;
  ConfigurationService& operator=(const ConfigurationService&) = delete;

  // The attach policy for one device; the entry stays the caller's.
  void DeviceAdded(CorvaneShDrOrletUsbDeviceEntry* entry) override;

  // The first "CorvaneDriverType" property among the device's descendants,
  // or null. It is a string for every driver we know; the caller checks.
  CFOwned<CFTypeRef> GetDriverType(CorvaneShDrOrletUsbDeviceEntry& entry);

  // Asks the USB stack to drop and re-announce the device; logs at LOG_ERR
  // when that fails.
  bool ReenumerateDevice(CorvaneShDrOrletUsbDeviceEntry& entry);

  // Whether the arrival monitor runs, and else why it failed to start (may be null).
  bool IsWatching() const { return fDeviceMonitor && fDeviceMonitor->IsRunning(); }
  const char* GetWatchError() const {
    return fDeviceMonitor ? fDeviceMonitor->GetErrorDescription() : nullptr;
  }

  // Whether this process has asked for a re-enumeration (at most once).
  static bool IsReenumerated();

 private:
  ConfigurationService() = default;

  // Connects to the arriving device's own user client and pushes the saved levels.
  void ConnectAndRestoreLevels(CorvaneShDrOrletUsbDeviceEntry& entry);

  std::unique_ptr<CorvaneUsbDeviceMonitor> fDeviceMonitor;
  std::shared_ptr<CorvaneUsbOrletPreferences> fPreferences;
  std::unique_ptr<CorvaneUsbOrletUserClient> fUserClient;
};
