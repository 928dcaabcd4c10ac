// The simulated USB bus: devices are plugged and unplugged, each has one
// IOUSBDevice node at a time, and re-enumeration replaces it with a new one.
#include "EventLog.h"
#include "SimulatedBus.h"

#include <algorithm>
#include <cinttypes>

namespace orletsim {
namespace {

// Unplugged devices that `show` still describes; older ones are forgotten.
constexpr size_t kUnpluggedKept = 64;

}  // namespace

const char* DriverName(Driver d) {
  switch (d) {
    case Driver::kPrimary: return "primary";
    case Driver::kOther: return "other";
    case Driver::kNone: return "none";
  }
  // Reached only when d holds a value outside the enumerators.
  return "none";
}

// On an unknown word this returns false and leaves out as it was; the match is exact, so "Primary"
// is refused.
bool ParseDriver(const std::string& s, Driver& out) {
  if (s == "primary") out = Driver::kPrimary;
  else if (s == "other") out = Driver::kOther;
  else if (s == "none") out = Driver::kNone;
  else return false;
  return true;
}

// Null once a device has been forgotten, but an unplugged one that is still kept is found, with
// present false. The pointer holds until the entry is erased, since map entries don't move.
Device* SimulatedBus::DeviceOf(uint32_t deviceId) {
  auto it = fDevices.find(deviceId);
  return it == fDevices.end() ? nullptr : &it->second;
}

NodeP SimulatedBus::NewDeviceNode(const std::string& cls, Device& d) {
  NodeP n = fKernel->registry().NewNode(cls, d.id);
  // Nodes that are gone leave their place, so re-enumerations grow nothing.
  auto& nodes = d.nodes;
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](const auto& w) { return w.expired(); }), nodes.end());
  nodes.push_back(n);
  return n;
}

void SimulatedBus::AnnounceNode(Device& d) {
  d.node = NewDeviceNode("IOUSBDevice", d);
  d.node->isUsbDevice = true;
  d.node->props.Set("idVendor", Value::Int32(static_cast<int32_t>(d.vendor)));
  d.node->props.Set("idProduct", Value::Int32(static_cast<int32_t>(d.product)));
  d.node->props.Set("bcdDevice", Value::Int32(static_cast<int32_t>(d.firmware)));
  d.node->props.Set("locationID", Value::Int32(static_cast<int32_t>(d.location)));
  if (!d.nodeDriverType.empty()) d.node->props.Set("CorvaneDriverType", Value::String(d.nodeDriverType));
  // The identity properties are set before the node joins the tree, and the driver attaches before
  // Publish, so the announcement covers a finished node.
  Registry::AddChild(fKernel->registry().root(), d.node);
  AttachDriver(d);
  fKernel->Publish(d.node);
}

Device& SimulatedBus::Plug(const PlugOptions& o) {
  const uint32_t id = fNextDevice++;
  Device& dev = fDevices.try_emplace(id).first->second;
  dev.id = id;
  dev.vendor = o.vendor;
  dev.product = o.product;
  dev.firmware = o.firmware;
  // Without a given location each id gets its own: device 1 is at 0x14101000, device 2 at
  // 0x14102000.
  dev.location = o.location.value_or(0x14100000u + (id << 12));
  dev.driver = o.driver;
  dev.afterReenumerate = o.afterReenumerate;
  dev.nodeDriverType = o.nodeDriverType;
  dev.interfaceFirst = o.interfaceFirst;
  Log("device %u: plugged (vendor 0x%04X product 0x%04X firmware 0x%04X location 0x%08X)", id, dev.vendor,
      dev.product, dev.firmware, dev.location);
  AnnounceNode(dev);
  return dev;
}

// Does nothing when the node is already gone, so a device that lost it earlier can still be
// unplugged or re-enumerated. The local n keeps the node alive for Terminate after d.node is
// cleared.
void SimulatedBus::DropNode(Device& d) {
  if (!d.node) return;
  fKernel->DeviceNodeGone(d.id);
  NodeP n = d.node;
  d.node.reset();
  fKernel->Terminate(n);
}

void SimulatedBus::Unplug(Device& d) {
  DropNode(d);
  d.present = false;
  Log("device %u: unplugged", d.id);
  fUnplugged.push_back(d.id);
  // The 65th entry pushes out the oldest, whose id DeviceOf then no longer finds.
  if (fUnplugged.size() > kUnpluggedKept) {
    fDevices.erase(fUnplugged.front());  // d may be this one: not used below
    fUnplugged.pop_front();
  }
}

void SimulatedBus::Reenumerate(Device& d) {
  DropNode(d);
  ++d.reenumerations;
  // The switch comes before AnnounceNode, which attaches whichever driver is set at that point.
  // afterReenumerate is kept, so later re-enumerations choose the same driver again.
  d.driver = d.afterReenumerate;
  AnnounceNode(d);
  Log("device %u: announced (node 0x%" PRIx64 ", re-enumeration %u)", d.id, d.node->id, d.reenumerations);
}

}  // namespace orletsim
