/*
 * Answers the commands' questions about the driver, from its files, the kernel and a live
 * connection. The free functions look afresh at each call and keep no state. DriverLink holds what
 * lasts: a preferences model shared with a user client, and the fConnected flag that decides
 * whether the client may be asked anything. Connect sets that flag; Disconnect, the destructor and
 * a failed rate query in ComputeStatus clear it.
 */
#include "DriverAccess.h"

#include <Carbon/Folders.h>
#include <CoreFoundation/CFStringUTF8.h>

#include "CFPreferences_SharedAppValue.h"
#include "DriverVersionText.h"

#include <IOKit/IOKitStandIn.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kKernelExtension = "CorvaneOrlet.kext";
constexpr const char* kNotAvailable = "(n/a)";

std::string UTF8(CFStringRef text) { return cf::UTF8Text(text).value_or(std::string()); }

CFOwned<CFStringRef> MacRoman(const char* text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingMacRoman);
}


}  // namespace

std::string KernelExtensionPath() {
  // Where the Folder Manager keeps the system's extensions, whether or not
  // the folder is there yet: a missing folder is a driver not installed.
  std::string folder;
  if (FolderLocation(kSystemDomain, kExtensionFolderType, folder) != noErr) return kKernelExtension;
  // A root folder would otherwise give "//CorvaneOrlet.kext"; emptied, it gives
  // "/CorvaneOrlet.kext".
  if (folder == "/") folder.clear();
  return folder + "/" + kKernelExtension;
}

// Tests only that the path exists, not that the extension is loaded or works.
bool IsDriverInstalled() {
  struct stat info;
  return stat(KernelExtensionPath().c_str(), &info) == 0;
}

std::string KernelSocketPath() { return IOKitStandInKernelSocketPath(); }

// Getting the master port needs an answer from the kernel, which is all that is wanted here, so
// the port is given back at once.
kern_return_t PingKernel() {
  mach_port_t master = MACH_PORT_NULL;
  const kern_return_t result = IOMasterPort(bootstrap_port, &master);
  if (result == KERN_SUCCESS) mach_port_deallocate(mach_task_self(), master);
  return result;
}

std::string StatusText(int status, UInt32 sampleRate) {
  switch (status) {
    case kDriverStatusNotInstalled:
      return "Driver not installed";
    case kDriverStatusNotConnected:
      return "Driver not connected";
    case kDriverStatusConnected:
      return "Connected";
    case kDriverStatusStreaming: {
      char text[64];
      std::snprintf(text, sizeof text, "Streaming at %.1f kHz", StreamingKiloHertz(sampleRate));
      return text;
    }
    default:
      return {};
  }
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

// Looks for the cause after the fact, from the outermost condition inwards: kernel, driver file,
// device, connection. Each message relies on the earlier checks having passed, so the order
// matters. The state is read anew, not taken from the failed call.
std::string DescribeConnectFailure() {
  const kern_return_t kernel = PingKernel();
  if (kernel != KERN_SUCCESS) {
    // Room enough: a 32-bit code takes at most "0x", eight digits and the terminator, 11
    // characters.
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(kernel));
    return kernel == MACH_SEND_INVALID_DEST
               ? "no kernel answers at " + KernelSocketPath()
               : "the kernel at " + KernelSocketPath() + " did not answer (error " + code + ")";
  }
  if (!IsDriverInstalled()) {
    return "the Orlet driver is not installed (" + KernelExtensionPath() + " is missing)";
  }
  if (!FindOrletDeviceEntry()) return "no Orlet is attached";
  return "the Orlet driver is not connected to the attached Orlet (another driver may own it, "
         "or the driver refused the connection)";
}

// The client is built from fPreferences, so that member must be declared before fUserClient;
// members are initialised in the order of their declaration.
DriverLink::DriverLink(bool readOnly)
    : fPreferences(std::make_shared<CorvaneUsbOrletPreferences>(readOnly)),
      fUserClient(CorvaneUsbOrletUserClient::initWithPreferences(fPreferences)) {}

// Lets the commands return early at any point without giving the connection back themselves.
DriverLink::~DriverLink() { Disconnect(); }

// Does nothing but return true when already connected, so repeated calls open no second
// connection.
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
  // Cleared even if the client's Disconnect fails, so the destructor does not try again.
  fConnected = false;
}

int DriverLink::ComputeStatus(bool driverInstalled, UInt32* sampleRate) {
  *sampleRate = 0;
  // Kept in a local because Disconnect below clears fConnected, while DriverStatusFor must still
  // learn that there was a connection that did not answer.
  const bool connected = fConnected;
  const bool answered = connected && fUserClient->GetProperty(kCorvanePropertySampleRate, sampleRate) == kIOReturnSuccess;
  if (connected && !answered) {
    // The device went away or the driver stopped answering: give the
    // connection back, so the next Connect starts afresh.
    *sampleRate = 0;
    Disconnect();
  }
  return DriverStatusFor(connected, answered, *sampleRate, !driverInstalled);
}

std::optional<UInt32> DriverLink::FirmwareVersion() {
  return ReadFirmwareVersion(fConnected ? fUserClient.get() : nullptr);
}

// Needs no connection. An absent level gives nullopt, which keeps it apart from a stored 0. The
// file's 16 bits are reread as signed: 65533 becomes -3.
std::optional<SInt16> DriverLink::FileLevel(const char* key) {
  CFOwned<CFStringRef> appName = MacRoman(kPrefAppName);
  UInt16 bits = 0;
  if (!appName || !fPreferences->LoadUInt16(appName, key, &bits)) return std::nullopt;
  return static_cast<SInt16>(bits);
}
