// The Corvane driver (and the generic driver that may claim the device
// instead): the nodes it attaches, its user client's methods, and the data
// queues it posts entries to.
#include "DataQueueWriter.h"
#include "EventLog.h"
#include "Json.h"
#include "Kernel.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orletsim {
namespace {

// A new sealed memfd of total bytes with an empty queue in it, and the
// kernel's mapping of it.
bool NewQueueMemory(size_t total, QueueMemory& out) {
  Fd mfd(::memfd_create("orlet-data-queue", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!mfd || ::ftruncate(mfd.get(), static_cast<off_t>(total)) < 0) return false;
  // The client gets this descriptor: sealed, it can neither shrink the memory
  // under the kernel's mapping (the kernel's next post would fault) nor grow
  // it, and the seals themselves cannot be changed.
  if (::fcntl(mfd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0) return false;
  base::SharedMemoryMapping mapping = base::SharedMemoryMapping::Map(mfd.get(), total);
  if (!mapping) return false;
  DataQueueInitZeroed(mapping.data(), total);  // a new memfd reads as zeros
  out.memfd = std::move(mfd);
  out.mapping = std::move(mapping);
  return true;
}

constexpr size_t kNormalQueue = kQueueHeaderBytes + kQueueBytes;

}  // namespace

std::string UcMsg(uint32_t type, uint32_t value) {
  std::string rec(kUcMsgSize, '\0');
  std::memcpy(rec.data(), &type, 4);
  std::memcpy(rec.data() + 4, &value, 4);
  return rec;
}

bool Connection::Enqueue(const std::string& bytes) {
  if (!HasQueue()) return false;
  if (!DataQueueEnqueue(queue.mapping.data(), queue.mapping.size(), bytes.data(),
                        static_cast<uint32_t>(bytes.size())))
    return false;
  Wake();
  return true;
}

void Connection::Wake() const {
  if (!notify) return;
  char b = 1;
  ssize_t r = ::send(notify.get(), &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)r;  // a full port already holds a wake-up
}

bool Connection::NotifyAlive() const {
  if (!notify) return false;
  pollfd p{notify.get(), POLLOUT, 0};
  return ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

// ---------------------------------------------------------------- nodes

void Kernel::AttachProvider(Device& d, const NodeP& iface) {
  auto provider = NewDeviceNode("CorvaneUsbOrletUserClientDevice", d);
  provider->isProvider = true;
  Registry::AddChild(iface, provider);
}

void Kernel::AttachDriver(Device& d) {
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

void Kernel::RemoveProvider(Device& d) {
  if (!d.node) return;
  std::vector<NodeP> all;
  Registry::Collect(d.node, all, false);
  for (auto& n : all)
    if (n->isProvider && n->alive) {
      EndListeners(d);
      Terminate(n);
    }
}

void Kernel::RestoreProvider(Device& d) {
  if (!d.node || d.driver != Driver::kPrimary) return;
  NodeP iface = Registry::FindChild(d.node, "IOUSBInterface");
  if (!iface) return;
  AttachProvider(d, iface);
  Publish(iface->children.back());
}

// ---------------------------------------------------------------- queues

bool Kernel::MakeQueue(QueueMemory& q, size_t total) {
  if (fSpareQueue.mapping && fSpareQueue.mapping.size() == total) {
    q = std::move(fSpareQueue);
    fSpareQueue = QueueMemory{};
    return true;
  }
  return NewQueueMemory(total, q);
}

void Kernel::PrepareSpareQueue() {
  if (fSpareQueue.mapping) return;
  QueueMemory q;
  // A failure here is tried again inline by the next open, which reports it.
  if (NewQueueMemory(kNormalQueue, q)) fSpareQueue = std::move(q);
}

void Kernel::PostEntry(Connection& c, const std::string& bytes) {
  if (!c.HasQueue()) return;
  if (!c.Enqueue(bytes)) Log("device %u: data queue full, entry dropped", c.deviceId);
}

void Kernel::EndListeners(Device& d) {
  for (auto& w : d.connections) {
    auto c = w.lock();
    if (!c || c->closed || !c->alive) continue;
    PostEntry(*c, UcMsg(1, 0));
    c->alive = false;
    c->notify.Reset();  // the port dies with the device
  }
}

void Kernel::CloseConnection(Connection& conn) {
  if (conn.closed) return;
  conn.closed = true;
  if (conn.owner != nullptr && conn.owner->openConnections > 0) --conn.owner->openConnections;
  conn.notify.Reset();
  Log("device %u: connection closed (client %d)", conn.deviceId, conn.owner ? conn.owner->pid : 0);
}

// ---------------------------------------------------------------- methods

int32_t Kernel::CallMethod(Client& client, Connection& conn, uint32_t selector, int form,
                           const std::vector<uint64_t>& in, const std::string& structIn, uint32_t outCap,
                           uint32_t structCap, std::vector<uint64_t>& out, std::string& structOut) {
  Device* dev = DeviceOf(conn.deviceId);
  int32_t r = kSuccess;
  auto log = [&](int32_t result) {
    if (!dev) return result;
    CallRecord rec{selector, form, in, structIn.size(), result, client.pid};
    dev->calls.push_back(std::move(rec));
    if (dev->calls.size() > kCallLogLimit) dev->calls.pop_front();
    if (!KernelLogging()) return result;
    // " 0x" and 16 upper-case hex digits per scalar, without a printf per scalar.
    char sc[16 * 19 + 8];
    char* at = sc;
    for (size_t k = 0; k < in.size() && k < 16; ++k) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      *at++ = ' ';
      *at++ = '0';
      *at++ = 'x';
      for (int shift = 60; shift >= 0; shift -= 4) *at++ = kHex[(in[k] >> shift) & 0xF];
    }
    *at = '\0';
    Log("device %u: method %u called (%d-bit form, scalars:%s, structure %zu bytes) -> 0x%08X", dev->id,
        selector, form, at == sc ? " none" : sc, structIn.size(), static_cast<uint32_t>(result));
    return result;
  };
  if (conn.closed) return log(kNotOpen);
  if (!dev || !conn.alive || !dev->present) return log(kNoDevice);
  if (dev->faults.dieOnCall) {
    Log("device %u: dying in the middle of a call, as the fault asks", dev->id);
    FlushKernelLog();
    ::_exit(3);
  }
  auto shape = [&](size_t nIn, size_t sIn) { return in.size() == nIn && structIn.size() == sIn; };
  switch (selector) {
    case 0:
      if (!shape(0, 0)) r = kBadArgument;
      else if (dev->faults.refuseOpen) r = kNotPermitted;
      else conn.opened = true;
      break;
    case 1:
      if (!shape(0, 0)) r = kBadArgument;
      else conn.opened = false;
      break;
    case 2: {
      if (!shape(1, 0) || outCap < 1) {
        r = kBadArgument;
        break;
      }
      uint64_t prop = in[0];
      uint32_t v;
      if (prop == 1) v = dev->firmware;
      else if (prop >= 1002 && prop <= 1004) v = static_cast<uint32_t>(static_cast<int32_t>(dev->levels[prop - 1002]));
      else if (prop == 1005) v = dev->sampleRate;
      else {
        r = kBadArgument;
        break;
      }
      out.push_back(v);
      break;
    }
    case 3:
      if (shape(2, 0)) {
        uint64_t prop = in[0];
        if (prop >= 1002 && prop <= 1004) {
          dev->levels[prop - 1002] = static_cast<int16_t>(static_cast<uint16_t>(in[1] & 0xFFFF));
          Log("device %u: level %u set to %d", dev->id, static_cast<unsigned>(prop - 1002), dev->levels[prop - 1002]);
        } else if (prop == 1 || prop == 1005) {
          r = kNotPermitted;
        } else {
          r = kBadArgument;
        }
      } else if (shape(1, kUcMsgSize)) {
        const auto index = static_cast<uint32_t>(in[0]);
        if (dev->dataByIndex.count(index) == 0 && dev->dataByIndex.size() >= kDataIndexLimit) {
          r = kNoResources;  // a record for a known index still replaces the old one
          break;
        }
        uint32_t type, value;
        std::memcpy(&type, structIn.data(), 4);
        std::memcpy(&value, structIn.data() + 4, 4);
        dev->dataByIndex[index] = structIn;
        nlohmann::ordered_json record = {{"index", in[0]}, {"type", type}, {"value", value}};
        Log("device %u: record received: %s", dev->id, JsonText(record).c_str());
        dev->records.push_back(std::move(record));
        if (dev->records.size() > kRecordLimit) dev->records.erase(dev->records.begin());
      } else {
        r = kBadArgument;
      }
      break;
    case 4: {
      if (!shape(1, 0) || structCap < kUcMsgSize) {
        r = kBadArgument;
        break;
      }
      auto it = dev->dataByIndex.find(static_cast<uint32_t>(in[0]));
      structOut = it != dev->dataByIndex.end() ? it->second : UcMsg(static_cast<uint32_t>(in[0]), 0);
      break;
    }
    case 6:
      if (!shape(1, 0)) {
        r = kBadArgument;
        break;
      }
      dev->driverMessages.push_back(static_cast<uint32_t>(in[0]));
      if (dev->driverMessages.size() > kRecordLimit) dev->driverMessages.erase(dev->driverMessages.begin());
      Log("device %u: driver message 0x%08X received", dev->id, static_cast<uint32_t>(in[0]));
      if (in[0] == kMessageEndListeners && !dev->faults.ignoreEndListeners) PostEntry(conn, UcMsg(1, 0));
      break;
    case 1001:
      if (!shape(0, 0) || structCap < 6) {
        r = kBadArgument;
        break;
      }
      structOut.assign(reinterpret_cast<const char*>(dev->levels), 6);
      break;
    case 1002:
      if (!shape(0, 6)) {
        r = kBadArgument;
        break;
      }
      std::memcpy(dev->levels, structIn.data(), 6);
      Log("device %u: record received: levels %d %d %d", dev->id, dev->levels[0], dev->levels[1], dev->levels[2]);
      break;
    default: r = kUnsupported;
  }
  if (out.size() > outCap) {
    out.clear();
    r = kBadArgument;
  }
  return log(r);
}

// ---------------------------------------------------------------- requests

bool Kernel::OnServiceOpen(Request& r) {
  uint32_t h = r.in.U32();
  uint32_t type = r.in.U32();
  if (!r.in.ok()) return false;
  Client& client = r.client;
  NodeP n = client.LookupNode(h);
  if (!n) r.status = kInvalidName;
  else if (!n->alive) r.status = kNoDevice;
  else if (!n->isProvider) r.status = kUnsupported;
  else if (type != 0) r.status = kBadArgument;
  else if (client.openConnections >= kConnectionLimit) {
    r.status = kNoResources;
    Log("device %u: connection refused: client %d already holds %zu", n->deviceId, client.pid,
        client.openConnections);
  } else if (RefuseForAccount(client.uid, AccountCost::kConnection, client.pid) != nullptr) {
    r.status = kNoResources;
  }
  if (r.status != kSuccess) {
    r.out.U32(0);
    return true;
  }
  auto conn = std::make_shared<Connection>();
  conn->deviceId = n->deviceId;
  conn->provider = n;
  conn->owner = &client;
  Device* dev = DeviceOf(n->deviceId);
  // The queue exists from the open on, so entries posted before the
  // client maps it wait there.
  size_t total = kNormalQueue;
  if (dev != nullptr && dev->faults.shortQueue >= 16) total = dev->faults.shortQueue;
  if (!MakeQueue(conn->queue, total)) {
    r.status = kNoMemory;
    r.out.U32(0);
    return true;
  }
  if (dev != nullptr) {
    auto& list = dev->connections;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
    list.push_back(conn);
  }
  r.out.U32(client.Give(conn));
  ++client.openConnections;
  Log("device %u: connection opened (client %d)", n->deviceId, client.pid);
  return true;
}

bool Kernel::OnServiceClose(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  if (!r.client.LookupAs<Connection>(h)) r.status = kBadArgument;
  else DropHandle(r.client, h);
  return true;
}

bool Kernel::OnCallMethod(Request& r) {
  kernelwire::Decoder& d = r.in;
  uint32_t h = d.U32();
  uint32_t selector = d.U32();
  uint8_t form = d.U8();
  uint32_t n = d.U32();
  if (!d.ok() || n > 16 || (form != 32 && form != 64)) return false;
  // Kept between calls (the kernel is single-threaded), so a call
  // allocates nothing for its arguments.
  static std::vector<uint64_t> in, scalarsOut;
  static std::string structIn, structOut;
  in.resize(n);
  for (auto& s : in) s = d.U64();
  structIn.assign(d.StrView(4096));
  uint32_t outCap = d.U32();
  uint32_t structCap = d.U32();
  if (!d.ok() || outCap > 16 || structCap > 4096) return false;
  scalarsOut.clear();
  structOut.clear();
  if (auto conn = r.client.LookupAs<Connection>(h))
    r.status = CallMethod(r.client, *conn, selector, form, in, structIn, outCap, structCap, scalarsOut, structOut);
  else
    r.status = kBadArgument;
  r.out.U32(static_cast<uint32_t>(scalarsOut.size()));
  for (auto s : scalarsOut) r.out.U64(s);
  r.out.Str(structOut);
  return true;
}

bool Kernel::OnSetNotificationPort(Request& r) {
  uint32_t h = r.in.U32();
  uint32_t type = r.in.U32();
  (void)r.in.U64();
  if (!r.in.ok()) return false;
  auto conn = r.client.LookupAs<Connection>(h);
  if (!conn) r.status = kBadArgument;
  else if (type != 1) r.status = kBadArgument;
  else if (!conn->alive) r.status = kNoDevice;  // the descriptor closes: a waiter ends at once
  else {
    conn->notify = std::move(r.fds[0]);
    int fl = ::fcntl(conn->notify.get(), F_GETFL);
    if (fl >= 0) ::fcntl(conn->notify.get(), F_SETFL, fl | O_NONBLOCK);
  }
  return true;
}

bool Kernel::OnMapMemory(Request& r) {
  uint32_t h = r.in.U32();
  uint32_t type = r.in.U32();
  if (!r.in.ok()) return false;
  auto conn = r.client.LookupAs<Connection>(h);
  if (!conn || type != 0) r.status = kBadArgument;
  else if (!conn->alive) r.status = kNoDevice;
  if (r.status != kSuccess) {
    r.out.U64(0);
    return true;
  }
  Fd dup(::fcntl(conn->queue.memfd.get(), F_DUPFD_CLOEXEC, 0));
  if (!dup) {
    r.status = kNoMemory;
    r.out.U64(0);
    return true;
  }
  r.replyFds.push_back(std::move(dup));
  r.out.U64(conn->queue.mapping.size());
  ++conn->clientMappings;
  return true;
}

bool Kernel::OnUnmapMemory(Request& r) {
  uint32_t h = r.in.U32();
  uint32_t type = r.in.U32();
  if (!r.in.ok()) return false;
  auto conn = r.client.LookupAs<Connection>(h);
  if (!conn || type != 0 || conn->clientMappings == 0) r.status = kBadArgument;
  else --conn->clientMappings;
  return true;
}

}  // namespace orletsim
