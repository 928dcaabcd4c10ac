// User-client connections: IOServiceOpen on a provider, the connection's
// shared-memory data queue and notification port, and the method call that
// the back-end answers.
#include "CorvaneContract.h"
#include "DataQueueWriter.h"
#include "EventLog.h"
#include "Kernel.h"

#include <algorithm>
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

}  // namespace

std::string UcMsg(uint32_t type, uint32_t value) {
  std::string rec(contract::kRecordBytes, '\0');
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

void Kernel::EndListeners(uint32_t deviceId) {
  auto it = fLinks.find(deviceId);
  if (it == fLinks.end()) return;
  for (auto& w : it->second.connections) {
    auto c = w.lock();
    if (!c || c->closed || !c->alive) continue;
    PostEntry(*c, UcMsg(contract::kEntryEndsListener, 0));
    c->alive = false;
    c->notify.Reset();  // the port dies with the device
  }
}

void Kernel::DeviceNodeGone(uint32_t deviceId) {
  EndListeners(deviceId);
  auto it = fLinks.find(deviceId);
  if (it == fLinks.end()) return;
  // A session that had the old node open keeps its open state (its close
  // then reports the node gone); the new node is free for anyone.
  it->second.usbHolder.reset();
}

std::vector<std::shared_ptr<Connection>> Kernel::ConnectionsOf(uint32_t deviceId) const {
  std::vector<std::shared_ptr<Connection>> out;
  auto it = fLinks.find(deviceId);
  if (it == fLinks.end()) return out;
  for (const auto& w : it->second.connections)
    if (auto c = w.lock(); c && !c->closed) out.push_back(std::move(c));
  return out;
}

void Kernel::CloseConnection(Connection& conn) {
  if (conn.closed) return;
  conn.closed = true;
  if (conn.owner != nullptr && conn.owner->openConnections > 0) --conn.owner->openConnections;
  conn.notify.Reset();
  Log("device %u: connection closed (client %d)", conn.deviceId, conn.owner ? conn.owner->pid : 0);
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
  else if (type != contract::kConnectionType) r.status = kBadArgument;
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
  // The queue exists from the open on, so entries posted before the
  // client maps it wait there.
  const size_t total = fBackend->QueueBytes(n->deviceId);
  if (!MakeQueue(conn->queue, total)) {
    r.status = kNoMemory;
    r.out.U32(0);
    return true;
  }
  {
    auto& list = fLinks[n->deviceId].connections;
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
    r.status = fBackend->CallMethod({r.client, *conn, selector, form, in, structIn, outCap, structCap}, scalarsOut,
                                    structOut);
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
  else if (type != contract::kQueueNotificationType) r.status = kBadArgument;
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
  if (!conn || type != contract::kQueueMemoryType) r.status = kBadArgument;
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
  if (!conn || type != contract::kQueueMemoryType || conn->clientMappings == 0) r.status = kBadArgument;
  else --conn->clientMappings;
  return true;
}

}  // namespace orletsim
