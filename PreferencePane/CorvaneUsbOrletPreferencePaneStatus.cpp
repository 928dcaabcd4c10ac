// The driver status line and the two-line version text.
//
// Status: 1 not installed (no connection, and the kernel extension was absent
// when the pane was made), 2 not connected (no connection, or the sample-rate
// query failed), 3 connected, 4 streaming at the rate of driver property 1005.
// Versions: the driver's, as stored under "CFBundleShortVersionString" in the
// shared preferences of the driver's identifier, and the firmware's, from the
// low 16 bits of its number read as four digits d3 d2 d1 d0.
#include "CorvaneUsbOrletPreferencePane.h"

#include "CFPreferences_SharedAppValue.h"
#include "DriverStatusRules.h"
#include "DriverVersionText.h"

#include <cstdarg>

bool CorvaneUsbOrletPreferencePane::DriverStatusChanged() {
  UInt32 rate = 0;
  const bool connected = ConnectToUserClient();
  bool answered = false;
  if (connected) {
    answered = fUserClient->GetProperty(kCorvanePropertySampleRate, &rate) == kIOReturnSuccess;
    // The device went away or the driver stopped answering; the next tick
    // connects afresh.
    if (!answered) fIsConnectedToUserClient = false;
  }
  const SInt32 status = DriverStatusFor(connected, answered, rate, fDriverKextNotFound);
  if (status != fDriverStatus) {
    fDriverStatus = status;
    fDriverSampleRate = rate;
    return true;
  }
  if (status == kDriverStatusStreaming && rate != fDriverSampleRate) {
    fDriverSampleRate = rate;
    return true;
  }
  return false;
}

NSString CorvaneUsbOrletPreferencePane::CreateStringByFormat(NSString format, ...) {
  va_list arguments;
  va_start(arguments, format);
  NSString text = NSString::stringWithFormatArguments(std::move(format), arguments);
  va_end(arguments);
  return text;
}

void CorvaneUsbOrletPreferencePane::DetermineVersionNumbers() {
  // A 0 from the driver is kept, so that a device without a release number
  // shows 0.00; when neither source answers, what was shown stays.
  if (const std::optional<UInt32> version = ReadFirmwareVersion(fIsConnectedToUserClient ? fUserClient.get() : nullptr))
    SetFirmwareVersion(*version);
  setVersionString();
}

void CorvaneUsbOrletPreferencePane::SetFirmwareVersion(UInt32 version) {
  fFirmwareVersion = NSString(FirmwareVersionText(version));
}

void CorvaneUsbOrletPreferencePane::setVersionString() {
  CFOwned<CFPropertyListRef> driver =
      CFPreferences_CopySharedAppValue(CFSTR("CFBundleShortVersionString"), CFSTR("com.corvane.usb.orlet.driver"));
  const CFTypeRef notAvailable = CFSTR("(n/a)");
  // A driver that is not installed has no version, whatever an earlier
  // installation left in the shared file: the line must not contradict the
  // status line's "not installed" (status 1, or 0 before the first tick
  // when the extension was missing).
  const bool driverAbsent = fDriverKextNotFound && !fIsConnectedToUserClient && fDriverStatus <= kDriverStatusNotInstalled;
  // "%@" shows the stored value by its description, whatever its type; a
  // description that is not shaped like a version counts as no version.
  const bool showable = driver && !driverAbsent && IsShowableVersion(driver.get());
  const NSString driverText =
      CreateStringByFormat("%@", showable ? static_cast<CFTypeRef>(driver.get()) : notAvailable);
  const NSString firmwareText =
      CreateStringByFormat("%@", fFirmwareVersion ? static_cast<CFTypeRef>(fFirmwareVersion.CFString()) : notAvailable);
  // One line each, so that a screen reader reads each version beside its name.
  if (mDriverVersion != nullptr) mDriverVersion->setStringValue(driverText);
  if (mFirmwareVersion != nullptr) mFirmwareVersion->setStringValue(firmwareText);
}
