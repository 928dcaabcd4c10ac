// The driver status and version rules the settings pane shows and orletctl
// shows again from a terminal, in one place so that the two cannot drift:
// the status number, the rate the streaming text carries, the firmware
// text, the firmware's two sources and the registry search for the Orlet.
// The texts around them stay each program's own (the pane's are localized).
//
// Status: 1 not installed (no connection, and the kernel extension was
// absent), 2 not connected (no connection, or the sample-rate query failed),
// 3 connected, 4 streaming at the rate of driver property 1005.
#pragma once

#include "CorvaneShDrOrletUsbDeviceEntry.h"
#include "CorvaneUsbOrletUserClient.h"

#include <memory>
#include <optional>
#include <string>

enum DriverStatus : SInt32 {
  kDriverStatusNotInstalled = 1,
  kDriverStatusNotConnected = 2,
  kDriverStatusConnected = 3,
  kDriverStatusStreaming = 4,
};

// The status from what one tick learnt: whether a connection is held,
// whether the sample-rate query through it answered and with what rate, and
// whether the kernel extension was missing.
DriverStatus DriverStatusFor(bool connected, bool rateAnswered, UInt32 rate, bool kernelExtensionMissing);

// The streaming text's argument: the rate in kilohertz worked out in single
// precision, as the driver reports it, passed on as the double "%f" takes.
double StreamingKiloHertz(UInt32 sampleRate);

// "12.34" when the highest of the low four hexadecimal digits is not 0,
// "1.05" otherwise: the low 16 bits of a firmware number as d3 d2 d1 d0.
std::string FirmwareVersionText(UInt32 version);

// The firmware number: driver property 1 through a connected client (null
// when none is connected); when that fails or says 0, the USB release number
// of the Orlet in the registry. A 0 from the driver stands when the registry
// has nothing better; none when neither answers.
std::optional<UInt32> ReadFirmwareVersion(CorvaneUsbOrletUserClient* connectedClient);

// The first IOUSBDevice in registry order with the Orlet's product and
// vendor numbers (signed 32-bit number properties), or null. The master
// port is given back at once, so repeated searches hold no more than one.
std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> FindOrletDeviceEntry();
