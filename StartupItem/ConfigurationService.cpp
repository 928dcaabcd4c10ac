#include "ConfigurationService.h"

#include "CorvaneShDrOrletUsbDeviceEntry.h"
#include "CorvaneUsbOrletPreferences.h"
#include "CorvaneUsbOrletUserClient.h"

#include <Carbon/Timing.h>
#include <IOKit/IOKitLib.h>
#include <CV/USB.h>

#include <syslog.h>

#include <cstdio>
#include <cstring>

namespace {
// Set before the one re-enumeration a process may ask for; never cleared by a
// device arrival, so a failed re-enumeration is not retried either.
bool isReenumerated = false;

bool IsVersionRequest(int argc, const char* const* argv) {
  if (argc <= 1 || argv == nullptr || argv[1] == nullptr) return false;
  return std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "-V") == 0;
}

// The plain, case-sensitive comparison of the whole role string.
bool IsPrimary(CFTypeRef type) {
  if (type == nullptr || CFGetTypeID(type) != CFStringGetTypeID()) return false;
  return CFStringCompare(static_cast<CFStringRef>(type), CFSTR("Primary"), 0) == kCFCompareEqualTo;
}
}  // namespace

bool ConfigurationService::IsReenumerated() { return isReenumerated; }

std::unique_ptr<ConfigurationService> ConfigurationService::initArg(int argc,
                                                                    const char* const* argv) {
  if (IsVersionRequest(argc, argv)) {
    std::printf("%s\n", kConfigServiceVersion);
    std::fflush(stdout);
    return nullptr;
  }
  std::unique_ptr<ConfigurationService> service(new ConfigurationService());
  service->fPreferences = std::make_shared<CorvaneUsbOrletPreferences>(true);
  service->fUserClient = CorvaneUsbOrletUserClient::initWithPreferences(service->fPreferences);
  service->fDeviceMonitor = CorvaneUsbDeviceMonitor::initWithObserver(service.get());
  if (!service->fPreferences || !service->fUserClient || !service->fDeviceMonitor) return nullptr;
  // Reports every device already present before it returns, so DeviceAdded
  // may run here, during start-up.
  (void)service->fDeviceMonitor->Start();
  return service;
}

ConfigurationService::~ConfigurationService() {
  if (fDeviceMonitor) {
    fDeviceMonitor->Stop();
    fDeviceMonitor.reset();
  }
  if (fUserClient) {
    (void)fUserClient->Disconnect();
    fUserClient.reset();
  }
  fPreferences.reset();
}

void ConfigurationService::DeviceAdded(CorvaneShDrOrletUsbDeviceEntry* entry) {
  if (entry == nullptr) {
    isReenumerated = false;
    return;
  }
  UInt32 productId = 0;
  if (!entry->GetProductId(&productId) || productId != kOrletProductId) return;

  CFOwned<CFTypeRef> type = GetDriverType(*entry);
  if (!IsPrimary(type)) {
    // Another driver, or none, has claimed the device: re-announce it once so
    // that the Corvane driver gets a chance to claim it.
    if (!isReenumerated) {
      isReenumerated = true;
      (void)ReenumerateDevice(*entry);
    }
    return;
  }
  ConnectAndRestoreLevels(*entry);
}

void ConfigurationService::ConnectAndRestoreLevels(CorvaneShDrOrletUsbDeviceEntry& entry) {
  // The provider is looked for below the arriving device: with several
  // Orlets attached, the first one in the registry is not necessarily it.
  const io_registry_entry_t device = entry.GetRegistryEntry();
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (fUserClient->Connect(kUserClientProviderClass, ListenForData, device) == kIOReturnSuccess) {
      (void)fPreferences->LoadPreferences();
      (void)fPreferences->SetPreferences(*fUserClient);
      return;
    }
    unsigned long finalTicks = 0;
    Delay(kConnectRetryTicks, &finalTicks);
  }
}

CFOwned<CFTypeRef> ConfigurationService::GetDriverType(CorvaneShDrOrletUsbDeviceEntry& entry) {
  io_iterator_t iterator = 0;
  if (IORegistryEntryCreateIterator(entry.GetRegistryEntry(), kIOServicePlane,
                                    kIORegistryIterateRecursively, &iterator) != KERN_SUCCESS) {
    return nullptr;
  }
  CFOwned<CFStringRef> key =
      CFStringCreateWithCString(kCFAllocatorDefault, kDriverTypeKey, kCFStringEncodingMacRoman);
  CFOwned<CFTypeRef> type;
  while (io_object_t descendant = IOIteratorNext(iterator)) {
    if (key) type = IORegistryEntryCreateCFProperty(descendant, key, kCFAllocatorDefault, 0);
    IOObjectRelease(descendant);
    if (type) break;
  }
  IOObjectRelease(iterator);
  return type;
}

bool ConfigurationService::ReenumerateDevice(CorvaneShDrOrletUsbDeviceEntry& entry) {
  // The routine consumes the reference it is given; the entry keeps its own.
  io_object_t device = entry.GetRegistryEntry();
  IOObjectRetain(device);
  const bool reenumerated = CV_USB_ReEnumerateDevice(device);
  if (!reenumerated) syslog(LOG_ERR, "%s", kReenumerateFailedMessage);
  return reenumerated;
}
