// The USB device plug-in: a client makes a session on an IOUSBDevice node,
// opens the device (one holder at a time, and not while the back-end says
// someone outside the kernel holds it), and may ask it to re-enumerate.
#include "EventLog.h"
#include "Kernel.h"

namespace orletsim {
namespace {

// A missing property or one that is not an integer reads as 0; a 64-bit value keeps its low 32
// bits.
uint32_t NumberProperty(const Node& n, const char* key) {
  const Value* v = n.props.Find(key);
  return v != nullptr && (v->kind == Value::Kind::kInt32 || v->kind == Value::Kind::kInt64)
             ? static_cast<uint32_t>(v->i)
             : 0;
}

}  // namespace

// Looks only among the client's own sessions. The session holds its node weakly, so a node that
// was freed and one that is merely detached both give nodeAlive false.
Kernel::SessionRef Kernel::FindSession(Client& c, uint32_t id) {
  SessionRef ref;
  auto it = c.plugins.find(id);
  if (it == c.plugins.end()) return ref;
  ref.session = it->second;
  NodeP node = ref.session->node.lock();
  ref.nodeAlive = node && node->alive;
  return ref;
}

// The holder is a weak reference, so a session that was destroyed no longer counts as holding the
// device.
bool Kernel::UsbOpen(uint32_t deviceId) const {
  auto it = fLinks.find(deviceId);
  return it != fLinks.end() && static_cast<bool>(it->second.usbHolder.lock());
}

bool Kernel::OnPlugInCreate(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  NodeP n = r.client.LookupNode(h);
  if (!n) r.status = kInvalidName;
  else if (!n->alive) r.status = kNoDevice;
  else if (!n->isUsbDevice) r.status = kUnsupported;
  if (r.status != kSuccess) {
    // A failed request still carries an id field, 0, so the reply keeps its shape.
    r.out.U32(0);
    return true;
  }
  auto s = std::make_shared<PlugInSession>();
  s->deviceId = n->deviceId;
  s->node = n;
  s->owner = &r.client;
  // The identity is copied now so that OnUsbGetInfo can still report it once the node is gone.
  s->vendor = NumberProperty(*n, "idVendor");
  s->product = NumberProperty(*n, "idProduct");
  s->location = NumberProperty(*n, "locationID");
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
  DeviceLinks& links = fLinks[s.session->deviceId];
  // Only the current holder gives up the device. If session A outlived its node and B has since
  // opened the device's next node, destroying A must leave B's hold in place.
  if (links.usbHolder.lock() == s.session) links.usbHolder.reset();
  r.client.plugins.erase(id);
  // The local reference in s keeps the session usable after the erase above.
  r.status = fBackend->PlugInDestroyed(s.session->deviceId, s.nodeAlive ? kSuccess : kNoDevice);
  return true;
}

// Opening an already open session succeeds without asking the back-end again, provided its node is
// alive. Otherwise the kernel's own holder is checked first, and the back-end's word is sought
// only when no other session has the device.
bool Kernel::OnUsbOpen(Request& r) {
  uint32_t id = r.in.U32();
  if (!r.in.ok()) return false;
  SessionRef s = FindSession(r.client, id);
  if (!s.session) r.status = kBadArgument;
  else if (!s.nodeAlive) r.status = kNoDevice;
  else if (s.session->open) r.status = kSuccess;
  else {
    DeviceLinks& links = fLinks[s.session->deviceId];
    auto holder = links.usbHolder.lock();
    if (holder && holder != s.session) r.status = kExclusiveAccess;
    else r.status = fBackend->MayOpenUsb(s.session->deviceId);
    if (r.status == kSuccess) {
      s.session->open = true;
      links.usbHolder = s.session;
      fBackend->UsbOpened(s.session->deviceId, r.client.pid);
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
    DeviceLinks& links = fLinks[s.session->deviceId];
    if (links.usbHolder.lock() == s.session) links.usbHolder.reset();
    // The session is closed even when its node has gone; the status only tells the caller so.
    if (!s.nodeAlive) r.status = kNoDevice;
  }
  return true;
}

// The open check comes before the options check, so a closed session answers kNotOpen whatever the
// options are.
bool Kernel::OnUsbReEnumerate(Request& r) {
  uint32_t id = r.in.U32();
  uint32_t options = r.in.U32();
  if (!r.in.ok()) return false;
  SessionRef s = FindSession(r.client, id);
  if (!s.session) r.status = kBadArgument;
  else if (!s.session->open) r.status = kNotOpen;
  else if (options != 0) r.status = kBadArgument;
  else r.status = fBackend->ReEnumerate(s.session->deviceId, r.client);
  return true;
}

bool Kernel::OnUsbGetInfo(Request& r) {
  uint32_t id = r.in.U32();
  if (!r.in.ok()) return false;
  SessionRef s = FindSession(r.client, id);
  if (!s.session) r.status = kBadArgument;
  else if (!s.nodeAlive) r.status = kNoDevice;
  // All three fields are written on failure too: zeros for an unknown session, the recorded
  // identity for one whose node is gone.
  r.out.U32(s.session ? s.session->vendor : 0);
  r.out.U32(s.session ? s.session->product : 0);
  r.out.U32(s.session ? s.session->location : 0);
  return true;
}

}  // namespace orletsim
