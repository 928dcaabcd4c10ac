#include "DriverAccess.h"

#include <Carbon/Folders.h>

#include "CFPreferences_SharedAppValue.h"
#include "CorvaneUsbOrletConfigurableDevice.h"
#include "DriverVersionText.h"

#include <IOKit/IOKitStandIn.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kKernelExtension = "CorvaneOrlet.kext";
constexpr const char* kNotAvailable = "(n/a)";

std::string UTF8(CFStringRef text) {
  if (text == nullptr) return {};
  const CFIndex capacity =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
  std::string buffer(static_cast<size_t>(capacity), '\0');
  if (!CFStringGetCString(text, buffer.data(), capacity, kCFStringEncodingUTF8)) return {};
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return buffer;
}

CFOwned<CFStringRef> MacRoman(const char* text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman);
}

// A number property of a registry object as a signed 32-bit number.
bool ReadNumber(io_object_t object, const char* key, SInt32* value) {
  UInt32 bits = 0;
  if (!CorvaneReadRegistryNumber(object, key, &bits)) return false;
  *value = static_cast<SInt32>(bits);
  return true;
}

}  // namespace

std::string KernelExtensionPath() {
  // Where the Folder Manager keeps the system's extensions, whether or not
  // the folder is there yet: a missing folder is a driver not installed.
  std::string folder;
  if (FolderLocation(kSystemDomain, kExtensionFolderType, folder) != noErr) return kKernelExtension;
  if (folder == "/") folder.clear();
  return folder + "/" + kKernelExtension;
}

bool IsDriverInstalled() {
  struct stat info;
  return stat(KernelExtensionPath().c_str(), &info) == 0;
}

std::string KernelSocketPath() { return IOKitStandInKernelSocketPath(); }

kern_return_t PingKernel() {
  mach_port_t master = MACH_PORT_NULL;
  const kern_return_t result = IOMasterPort(bootstrap_port, &master);
  if (result == KERN_SUCCESS) mach_port_deallocate(mach_task_self(), master);
  return result;
}

std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> GetDeviceRegistryObject() {
  mach_port_t master = MACH_PORT_NULL;
  if (IOMasterPort(bootstrap_port, &master) != KERN_SUCCESS) return nullptr;
  std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> entry;
  io_iterator_t services = 0;
  if (IOServiceGetMatchingServices(master, IOServiceMatching(kCorvaneUsbDeviceClass), &services) ==
      KERN_SUCCESS) {
    while (io_object_t service = IOIteratorNext(services)) {
      SInt32 product = 0;
      SInt32 vendor = 0;
      if (ReadNumber(service, kCorvaneIdProductKey, &product) && product == kOrletUsbProductId &&
          ReadNumber(service, kCorvaneIdVendorKey, &vendor) && vendor == kCorvaneUsbVendorId) {
        entry = std::make_unique<CorvaneShDrOrletUsbDeviceEntry>(service);  // takes the reference
        break;
      }
      IOObjectRelease(service);
    }
    IOObjectRelease(services);
  }
  mach_port_deallocate(mach_task_self(), master);
  return entry;
}

std::string StatusText(int status, UInt32 sampleRate) {
  switch (status) {
    case kStatusNotInstalled:
      return "Driver not installed";
    case kStatusNotConnected:
      return "Driver not connected";
    case kStatusConnected:
      return "Connected";
    case kStatusStreaming: {
      // The pane's rate argument: single precision divided by 1000 in
      // single precision, passed on as a double.
      const float kiloHertz = static_cast<float>(sampleRate) / 1000.0f;
      char text[64];
      std::snprintf(text, sizeof text, "Streaming at %.1f kHz", static_cast<double>(kiloHertz));
      return text;
    }
    default:
      return {};
  }
}

std::string FirmwareVersionText(UInt32 version) {
  const unsigned d3 = (version >> 12) & 0xF;
  const unsigned d2 = (version >> 8) & 0xF;
  const unsigned d1 = (version >> 4) & 0xF;
  const unsigned d0 = version & 0xF;
  char text[32];
  if (d3 != 0) {
    std::snprintf(text, sizeof text, "%u%u.%u%u", d3, d2, d1, d0);
  } else {
    std::snprintf(text, sizeof text, "%u.%u%u", d2, d1, d0);
  }
  return text;
}

std::string DriverVersionText() {
  CFOwned<CFStringRef> appName = MacRoman(kPrefAppName);
  if (!appName) return kNotAvailable;
  CFOwned<CFPropertyListRef> value =
      CFPreferences_CopySharedAppValue(CFSTR("CFBundleShortVersionString"), appName);
  // Shown by its description, whatever its type, as "%@" shows it, when
  // that is shaped like a version.
  if (!value || !IsShowableVersion(value.get())) return kNotAvailable;
  CFOwned<CFStringRef> description = CFCopyDescription(value);
  return UTF8(description);
}

std::string DescribeConnectFailure() {
  const kern_return_t kernel = PingKernel();
  if (kernel != KERN_SUCCESS) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(kernel));
    return kernel == MACH_SEND_INVALID_DEST
               ? "no kernel answers at " + KernelSocketPath()
               : "the kernel at " + KernelSocketPath() + " did not answer (error " + code + ")";
  }
  if (!IsDriverInstalled()) {
    return "the Orlet driver is not installed (" + KernelExtensionPath() + " is missing)";
  }
  if (!GetDeviceRegistryObject()) return "no Orlet is attached";
  return "the Orlet driver is not connected to the attached Orlet (another driver may own it, "
         "or the driver refused the connection)";
}

DriverLink::DriverLink(bool readOnly)
    : fPreferences(std::make_shared<CorvaneUsbOrletPreferences>(readOnly)),
      fUserClient(CorvaneUsbOrletUserClient::initWithPreferences(fPreferences)) {}

DriverLink::~DriverLink() { Disconnect(); }

bool DriverLink::Connect(bool mayHaveJustArrived) {
  if (!fConnected) {
    fConnected = (mayHaveJustArrived
                      ? fUserClient->Connect(kCorvaneUserClientProviderClass, nullptr)
                      : fUserClient->ConnectToAttachedDriver(kCorvaneUserClientProviderClass)) ==
                 kIOReturnSuccess;
  }
  return fConnected;
}

void DriverLink::Disconnect() {
  if (fConnected) (void)fUserClient->Disconnect();
  fConnected = false;
}

int DriverLink::ComputeStatus(bool driverInstalled, UInt32* sampleRate) {
  *sampleRate = 0;
  if (!fConnected) return driverInstalled ? kStatusNotConnected : kStatusNotInstalled;
  if (fUserClient->GetProperty(kCorvanePropertySampleRate, sampleRate) != kIOReturnSuccess) {
    // The device went away or the driver stopped answering: give the
    // connection back, so the next Connect starts afresh.
    *sampleRate = 0;
    Disconnect();
    return kStatusNotConnected;
  }
  return *sampleRate != 0 ? kStatusStreaming : kStatusConnected;
}

std::optional<UInt32> DriverLink::FirmwareVersion() {
  std::optional<UInt32> version;
  UInt32 value = 0;
  if (fConnected && fUserClient->GetProperty(kCorvanePropertyFirmwareVersion, &value) == kIOReturnSuccess) {
    version = value;
    if (value != 0) return version;
  }
  std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> entry = GetDeviceRegistryObject();
  if (!entry) return version;
  CorvaneUsbOrletConfigurableDevice device(std::shared_ptr<CorvaneShDrOrletUsbDeviceEntry>(std::move(entry)));
  if (device.GetFirmwareVersion(&value)) version = value;
  return version;
}

std::optional<SInt16> DriverLink::FileLevel(const char* key) {
  CFOwned<CFStringRef> appName = MacRoman(kPrefAppName);
  UInt16 bits = 0;
  if (!appName || !fPreferences->LoadUInt16(appName, key, &bits)) return std::nullopt;
  return static_cast<SInt16>(bits);
}
