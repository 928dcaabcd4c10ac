// The simulated device's side of the USB device plug-in: a `hold` that keeps
// the device open for another client, re-enumeration, and the plug-in's faults.
#include "EventLog.h"
#include "SimulatedBus.h"

#include <chrono>

namespace orletsim {

// Must run before anything is plugged: the node methods use fKernel without checking it.
bool SimulatedBus::Start(Kernel& kernel, EventSources&, std::string&) {
  fKernel = &kernel;
  return true;
}

int32_t SimulatedBus::MayOpenUsb(uint32_t deviceId) {
  Device* dev = DeviceOf(deviceId);
  if (dev == nullptr) return kNoDevice;
  // The hold lapses by itself once the steady clock reaches holdUntil; changes to the wall clock
  // don't affect it.
  return std::chrono::steady_clock::now() < dev->holdUntil ? kExclusiveAccess : kSuccess;
}

void SimulatedBus::UsbOpened(uint32_t deviceId, int pid) {
  Device* dev = DeviceOf(deviceId);
  if (dev == nullptr) return;
  Log("device %u: USB device opened (client %d)", dev->id, pid);
  if (dev->faults.vanishAfterOpen) {
    // Cleared first, so the fault strikes one open only. The device stays present without a node,
    // and a re-enumeration gives it a new one.
    dev->faults.vanishAfterOpen = false;
    Log("device %u: node vanishes after open", dev->id);
    DropNode(*dev);
  }
}

int32_t SimulatedBus::ReEnumerate(uint32_t deviceId, const Client& caller) {
  Device* dev = DeviceOf(deviceId);
  if (!dev || !dev->present) return kNoDevice;
  // This fault stays set, so repeated requests fail alike, and the current node is left in place.
  if (dev->faults.reenumerateFails) return *dev->faults.reenumerateFails;
  Log("device %u: re-enumeration requested (client %d)", dev->id, caller.pid);
  Reenumerate(*dev);
  return kSuccess;
}

// The fault's status replaces the caller's; otherwise status passes through, even for an unknown
// device.
int32_t SimulatedBus::PlugInDestroyed(uint32_t deviceId, int32_t status) {
  Device* dev = DeviceOf(deviceId);
  return dev && dev->faults.destroyPlugInFails ? *dev->faults.destroyPlugInFails : status;
}

}  // namespace orletsim
