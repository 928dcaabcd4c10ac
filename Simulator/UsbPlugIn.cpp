// The USB device plug-in: a client makes a session on an IOUSBDevice node,
// opens the device (one holder at a time, and not while a `hold` lasts), and
// may ask it to re-enumerate.
#include "EventLog.h"
#include "Kernel.h"

#include <chrono>

namespace orletsim {

Kernel::SessionRef Kernel::FindSession(Client& c, uint32_t id) {
  SessionRef ref;
  auto it = c.plugins.find(id);
  if (it == c.plugins.end()) return ref;
  ref.session = it->second;
  ref.device = DeviceOf(ref.session->deviceId);
  NodeP node = ref.session->node.lock();
  ref.nodeAlive = node && node->alive;
  return ref;
}

bool Kernel::OnPlugInCreate(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  NodeP n = r.client.LookupNode(h);
  if (!n) r.status = kInvalidName;
  else if (!n->alive) r.status = kNoDevice;
  else if (!n->isUsbDevice) r.status = kUnsupported;
  if (r.status != kSuccess) {
    r.out.U32(0);
    return true;
  }
  auto s = std::make_shared<PlugInSession>();
  s->deviceId = n->deviceId;
  s->node = n;
  s->owner = &r.client;
  uint32_t id = r.client.nextPlugIn++;
  r.client.plugins[id] = s;
  r.out.U32(id);
  return true;
}

bool Kernel::OnPlugInDestroy(Request& r) {
  uint32_t id = r.in.U32();
  if (!r.in.ok()) return false;
  SessionRef s = FindSession(r.client, id);
  if (!s.session) {
    r.status = kBadArgument;
    return true;
  }
  Device* dev = s.device;
  if (dev && dev->usbHolder.lock() == s.session) dev->usbHolder.reset();
  r.client.plugins.erase(id);
  if (dev && dev->faults.destroyPlugInFails) r.status = *dev->faults.destroyPlugInFails;
  else if (!s.nodeAlive) r.status = kNoDevice;
  return true;
}

bool Kernel::OnUsbOpen(Request& r) {
  uint32_t id = r.in.U32();
  if (!r.in.ok()) return false;
  SessionRef s = FindSession(r.client, id);
  Device* dev = s.device;
  if (!s.session) r.status = kBadArgument;
  else if (!s.nodeAlive || !dev) r.status = kNoDevice;
  else if (s.session->open) r.status = kSuccess;
  else if (std::chrono::steady_clock::now() < dev->holdUntil ||
           (dev->usbHolder.lock() && dev->usbHolder.lock() != s.session))
    r.status = kExclusiveAccess;
  else {
    s.session->open = true;
    dev->usbHolder = s.session;
    Log("device %u: USB device opened (client %d)", dev->id, r.client.pid);
    if (dev->faults.vanishAfterOpen) {
      dev->faults.vanishAfterOpen = false;
      Log("device %u: node vanishes after open", dev->id);
      DropNode(*dev);
    }
  }
  return true;
}

bool Kernel::OnUsbClose(Request& r) {
  uint32_t id = r.in.U32();
  if (!r.in.ok()) return false;
  SessionRef s = FindSession(r.client, id);
  if (!s.session) r.status = kBadArgument;
  else if (!s.session->open) r.status = kNotOpen;
  else {
    s.session->open = false;
    if (s.device && s.device->usbHolder.lock() == s.session) s.device->usbHolder.reset();
    if (!s.nodeAlive) r.status = kNoDevice;
  }
  return true;
}

bool Kernel::OnUsbReEnumerate(Request& r) {
  uint32_t id = r.in.U32();
  uint32_t options = r.in.U32();
  if (!r.in.ok()) return false;
  SessionRef s = FindSession(r.client, id);
  Device* dev = s.device;
  if (!s.session) r.status = kBadArgument;
  else if (!s.session->open) r.status = kNotOpen;
  else if (options != 0) r.status = kBadArgument;
  else if (!dev || !dev->present) r.status = kNoDevice;
  else if (dev->faults.reenumerateFails) r.status = *dev->faults.reenumerateFails;
  else {
    Log("device %u: re-enumeration requested (client %d)", dev->id, r.client.pid);
    Reenumerate(*dev);
  }
  return true;
}

bool Kernel::OnUsbGetInfo(Request& r) {
  uint32_t id = r.in.U32();
  if (!r.in.ok()) return false;
  SessionRef s = FindSession(r.client, id);
  Device* dev = s.device;
  if (!s.session) r.status = kBadArgument;
  else if (!s.nodeAlive || !dev) r.status = kNoDevice;
  const bool known = s.session && dev;
  r.out.U32(known ? dev->vendor : 0);
  r.out.U32(known ? dev->product : 0);
  r.out.U32(known ? dev->location : 0);
  return true;
}

}  // namespace orletsim
