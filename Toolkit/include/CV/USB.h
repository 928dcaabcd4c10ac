// USB re-enumeration: the toolkit's C entry point.
//
// CV_USB_ReEnumerateDevice asks the USB stack to drop the device from the bus
// and announce it again, so that drivers are matched for it anew. It opens
// the device through the USB device user-client plug-in (retrying for up to
// 10 seconds while another client holds it), issues the re-enumeration and
// tears everything down again. No exception leaves it.
//
// Ownership: it takes over one reference to device and releases it before
// returning, on every path, unless device is 0. A caller that goes on using
// the entry retains it first.
//
// Threading: runs on, and blocks, the caller's thread; keeps nothing between
// calls.
#pragma once

#include <IOKit/IOKitLib.h>

#ifdef __cplusplus
extern "C" {
#endif

// true when the request was accepted and the teardown went without error.
bool CV_USB_ReEnumerateDevice(io_service_t device);

#ifdef __cplusplus
}

#include <CV/IOKitObjects.h>

namespace CV::USB {
// The routine behind CV_USB_ReEnumerateDevice, with the pause between open
// attempts supplied by the caller.
bool ReEnumerateDevice(io_service_t device, RetrySleep sleep) noexcept;
}  // namespace CV::USB
#endif
