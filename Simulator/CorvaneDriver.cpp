// The Corvane driver (and the generic driver that may claim the device
// instead): the nodes it attaches and its user client's methods. The numbers
// are the kernels' own reading of the contract (CorvaneContract.h).
#include "CorvaneContract.h"
#include "EventLog.h"
#include "Json.h"
#include "SimulatedBus.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace orletsim {

using namespace contract;

// ---------------------------------------------------------------- nodes

void SimulatedBus::AttachProvider(Device& d, const NodeP& iface) {
  // RemoveProvider finds the node by the isProvider mark, not by its class name. RestoreProvider
  // publishes the interface's last child, so the provider must be the one added last.
  auto provider = NewDeviceNode("CorvaneUsbOrletUserClientDevice", d);
  provider->isProvider = true;
  Registry::AddChild(iface, provider);
}

// Builds the nodes below an existing device node and does nothing without one. The primary driver
// gives an audio device holding an engine, and an interface holding the provider; the other driver
// gives only an audio device and engine, so such a device has no provider to find.
void SimulatedBus::AttachDriver(Device& d) {
  if (!d.node) return;
  NodeP dev = d.node;
  if (d.driver == Driver::kPrimary) {
    auto audio = NewDeviceNode("CorvaneUsbOrletAudioDevice", d);
    audio->props.Set("IOAudioDeviceName", Value::String("Orlet"));
    auto engine = NewDeviceNode("CorvaneUsbOrletAudioEngine", d);
    engine->props.Set("CorvaneDriverType", Value::String("Primary"));
    Registry::AddChild(audio, engine);
    auto iface = NewDeviceNode("IOUSBInterface", d);
    iface->props.Set("bInterfaceNumber", Value::Int32(0));
    // With the fault set, the interface is still made, only empty, so RestoreProvider has a place
    // to attach the provider later.
    if (!d.faults.noProvider) AttachProvider(d, iface);
    // The audio device is the first child unless the interface is asked to come first.
    Registry::AddChild(dev, d.interfaceFirst ? iface : audio);
    Registry::AddChild(dev, d.interfaceFirst ? audio : iface);
    Log("device %u: Corvane driver attached (node 0x%" PRIx64 ")", d.id, dev->id);
  } else if (d.driver == Driver::kOther) {
    auto audio = NewDeviceNode("GenericUsbAudioDevice", d);
    Registry::AddChild(dev, audio);
    auto engine = NewDeviceNode("GenericUsbAudioEngine", d);
    engine->props.Set("CorvaneDriverType", Value::String("Secondary"));
    Registry::AddChild(audio, engine);
    Log("device %u: another driver attached (node 0x%" PRIx64 ")", d.id, dev->id);
  } else {
    Log("device %u: no driver attached (node 0x%" PRIx64 ")", d.id, dev->id);
  }
}

void SimulatedBus::RemoveProvider(Device& d) {
  if (!d.node) return;
  std::vector<NodeP> all;
  // The nodes are gathered into a list first, so terminating one does not disturb a walk in
  // progress.
  Registry::Collect(d.node, all, false);
  for (auto& n : all)
    if (n->isProvider && n->alive) {
      // Listeners are ended before their provider node is terminated. The alive test above keeps a
      // repeated `no-provider` from doing this again for a node that is already gone.
      fKernel->EndListeners(d.id);
      fKernel->Terminate(n);
    }
}

void SimulatedBus::RestoreProvider(Device& d) {
  // Only the primary driver has an IOUSBInterface node to attach to. For other drivers, clearing
  // the fault changes no nodes.
  if (!d.node || d.driver != Driver::kPrimary) return;
  NodeP iface = Registry::FindChild(d.node, "IOUSBInterface");
  if (!iface) return;
  AttachProvider(d, iface);
  fKernel->Publish(iface->children.back());
}

// ---------------------------------------------------------------- methods

int32_t SimulatedBus::CallMethod(const MethodCall& call, std::vector<uint64_t>& out, std::string& structOut) {
  // Each way out goes through the log lambda except the exit for die-on-call, so refused calls are
  // recorded along with successful ones. Results are left in out and structOut, and r carries the
  // status to the common check at the end.
  Client& client = call.client;
  Connection& conn = call.conn;
  const uint32_t selector = call.selector;
  const int form = call.form;
  const std::vector<uint64_t>& in = call.in;
  const std::string& structIn = call.structIn;
  const uint32_t outCap = call.outCap, structCap = call.structCap;
  Device* dev = DeviceOf(conn.deviceId);
  int32_t r = kSuccess;
  auto log = [&](int32_t result) {
    // Without a device there is nowhere to keep the record, so the result is passed through
    // unrecorded.
    if (!dev) return result;
    CallRecord rec{selector, form, in, structIn.size(), result, client.pid};
    dev->calls.push_back(std::move(rec));
    // Dropping the oldest record after each addition keeps the list at kCallLogLimit. This happens
    // whether or not logging is on.
    if (dev->calls.size() > kCallLogLimit) dev->calls.pop_front();
    if (!KernelLogging()) return result;
    // " 0x" and 16 upper-case hex digits per scalar, without a printf per scalar.
    char sc[16 * 19 + 8];
    char* at = sc;
    // At most 16 scalars are written, 19 characters each, or 304 bytes, which leaves room in the
    // 312-byte buffer for the closing zero. Further scalars are missing from the log line but not
    // from the CallRecord.
    for (size_t k = 0; k < in.size() && k < 16; ++k) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      *at++ = ' ';
      *at++ = '0';
      *at++ = 'x';
      // Takes the highest four bits first, from bit 60 down to bit 0, which gives 16 digits with
      // leading zeros.
      for (int shift = 60; shift >= 0; shift -= 4) *at++ = kHex[(in[k] >> shift) & 0xF];
    }
    *at = '\0';
    Log("device %u: method %u called (%d-bit form, scalars:%s, structure %zu bytes) -> 0x%08X", dev->id,
        selector, form, at == sc ? " none" : sc, structIn.size(), static_cast<uint32_t>(result));
    return result;
  };
  // Comes before the device check, so a closed connection reports kNotOpen even when its device is
  // gone too.
  if (conn.closed) return log(kNotOpen);
  if (!dev || !conn.alive || !dev->present) return log(kNoDevice);
  if (dev->faults.dieOnCall) {
    Log("device %u: dying in the middle of a call, as the fault asks", dev->id);
    // _exit skips the normal clean-up, stdio buffers included, so the log is flushed by hand
    // first.
    FlushKernelLog();
    ::_exit(3);
  }
  // Both counts must match exactly; extra input is refused like missing input.
  auto shape = [&](size_t nIn, size_t sIn) { return in.size() == nIn && structIn.size() == sIn; };
  switch (selector) {
    case kMethodOpen:
      if (!shape(0, 0)) r = kBadArgument;
      else if (dev->faults.refuseOpen) r = kNotPermitted;
      else conn.opened = true;
      break;
    case kMethodClose:
      if (!shape(0, 0)) r = kBadArgument;
      else conn.opened = false;
      break;
    case kMethodGetProperty: {
      if (!shape(1, 0) || outCap < 1) {
        r = kBadArgument;
        break;
      }
      uint64_t prop = in[0];
      uint32_t v;
      if (prop == kPropertyFirmware) v = dev->firmware;
      else if (prop >= kPropertyFirstLevel && prop <= kPropertyLastLevel)
        v = static_cast<uint32_t>(static_cast<int32_t>(dev->levels[prop - kPropertyFirstLevel]));
      else if (prop == kPropertySampleRate) v = dev->sampleRate;
      else {
        r = kBadArgument;
        break;
      }
      // A level was widened with its sign to 32 bits, then goes out in a 64-bit scalar with the
      // upper half zero: -256 is returned as 0x00000000FFFFFF00. The caller has to read the low 32
      // bits as signed.
      out.push_back(v);
      break;
    }
    case kMethodSetPropertyOrData:
      // One selector serves two requests, told apart by their shape: two scalars set a property,
      // one scalar with a full record stores data under an index.
      if (shape(2, 0)) {
        uint64_t prop = in[0];
        if (prop >= kPropertyFirstLevel && prop <= kPropertyLastLevel) {
          dev->levels[prop - kPropertyFirstLevel] = static_cast<int16_t>(static_cast<uint16_t>(in[1] & 0xFFFF));
          Log("device %u: level %u set to %d", dev->id, static_cast<unsigned>(prop - kPropertyFirstLevel), dev->levels[prop - kPropertyFirstLevel]);
        } else if (prop == kPropertyFirmware || prop == kPropertySampleRate) {
          r = kNotPermitted;
        } else {
          r = kBadArgument;
        }
      } else if (shape(1, kRecordBytes)) {
        const auto index = static_cast<uint32_t>(in[0]);
        if (dev->dataByIndex.count(index) == 0 && dev->dataByIndex.size() >= kDataIndexLimit) {
          r = kNoResources;  // a record for a known index still replaces the old one
          break;
        }
        uint32_t type, value;
        // Copied instead of read through a cast pointer, since a string's bytes carry no promise
        // of alignment for a uint32_t.
        std::memcpy(&type, structIn.data(), 4);
        std::memcpy(&value, structIn.data() + 4, 4);
        dev->dataByIndex[index] = structIn;
        nlohmann::ordered_json record = {{"index", in[0]}, {"type", type}, {"value", value}};
        Log("device %u: record received: %s", dev->id, JsonText(record).c_str());
        // dataByIndex holds the latest record for each index, for kMethodGetData; this list keeps
        // the order of arrival, repeats included, and drops its oldest entry beyond kRecordLimit.
        dev->records.push_back(std::move(record));
        if (dev->records.size() > kRecordLimit) dev->records.erase(dev->records.begin());
      } else {
        r = kBadArgument;
      }
      break;
    case kMethodGetData: {
      if (!shape(1, 0) || structCap < kRecordBytes) {
        r = kBadArgument;
        break;
      }
      auto it = dev->dataByIndex.find(static_cast<uint32_t>(in[0]));
      // An index never written is not an error: it is answered with a record made from the index
      // and value 0.
      structOut = it != dev->dataByIndex.end() ? it->second : UcMsg(static_cast<uint32_t>(in[0]), 0);
      break;
    }
    case kMethodSendMessage:
      if (!shape(1, 0)) {
        r = kBadArgument;
        break;
      }
      dev->driverMessages.push_back(static_cast<uint32_t>(in[0]));
      if (dev->driverMessages.size() > kRecordLimit) dev->driverMessages.erase(dev->driverMessages.begin());
      Log("device %u: driver message 0x%08X received", dev->id, static_cast<uint32_t>(in[0]));
      // The closing entry goes only to the connection that made the call. With
      // ignore-end-listeners set, the message is still recorded and the call succeeds, but no
      // entry follows.
      if (in[0] == kMessageEndListeners && !dev->faults.ignoreEndListeners)
        fKernel->PostEntry(conn, UcMsg(kEntryEndsListener, 0));
      break;
    case kMethodGetLevels:
      if (!shape(0, 0) || structCap < kLevelsRecordBytes) {
        r = kBadArgument;
        break;
      }
      // The levels travel as raw bytes in the machine's own byte order, here and in
      // kMethodSetLevels.
      structOut.assign(reinterpret_cast<const char*>(dev->levels), kLevelsRecordBytes);
      break;
    case kMethodSetLevels:
      if (!shape(0, kLevelsRecordBytes)) {
        r = kBadArgument;
        break;
      }
      std::memcpy(dev->levels, structIn.data(), kLevelsRecordBytes);
      Log("device %u: record received: levels %d %d %d", dev->id, dev->levels[0], dev->levels[1], dev->levels[2]);
      break;
    default: r = kUnsupported;
  }
  // A last check for all selectors: a result that does not fit is dropped whole, not cut short.
  if (out.size() > outCap) {
    out.clear();
    r = kBadArgument;
  }
  return log(r);
}

size_t SimulatedBus::QueueBytes(uint32_t deviceId) {
  Device* dev = DeviceOf(deviceId);
  // A shortQueue below 16, including an unset 0, gives the normal size. `short-queue 16` is the
  // smallest that takes effect.
  return dev != nullptr && dev->faults.shortQueue >= 16 ? dev->faults.shortQueue : kNormalQueue;
}

// Only an unknown id is refused. Unlike CallMethod, this does not test whether the device is still
// plugged in.
int32_t SimulatedBus::ReceiveMessage(uint32_t deviceId, const kernelwire::Value& message) {
  Device* dev = DeviceOf(deviceId);
  if (dev == nullptr) return kNoDevice;
  // Configuration messages are kept whole, for `show`.
  dev->messages.push_back(message);
  if (dev->messages.size() > kRecordLimit) dev->messages.erase(dev->messages.begin());
  Log("device %u: message received: %s", deviceId, JsonText(JsonOfValue(message)).c_str());
  return kSuccess;
}

}  // namespace orletsim
