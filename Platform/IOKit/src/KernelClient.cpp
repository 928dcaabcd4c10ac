#include "KernelClient.h"

#include <IOKit/IOKitStandIn.h>

#include <CoreFoundation/CFRunLoop.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>

namespace iokit {
namespace {

// A kernel that does not answer within this time is treated as gone.
constexpr int kDefaultReplyTimeoutMs = 20000;
// A process whose main run loop serves windows waits at most this long, so
// that a kernel that does not answer never freezes its windows for longer.
constexpr int kWindowsReplyTimeoutMs = 800;

// The reply timeout: ORLETSIM_REPLY_TIMEOUT_MS when it holds a positive
// number of milliseconds, otherwise the default.
int ReplyTimeoutFromEnvironment() {
  const char* text = std::getenv("ORLETSIM_REPLY_TIMEOUT_MS");
  if (text == nullptr || *text == '\0') return kDefaultReplyTimeoutMs;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (*end != '\0' || ms <= 0 || ms > 3600 * 1000) return kDefaultReplyTimeoutMs;
  return static_cast<int>(ms);
}

struct Connection {
  std::mutex mutex;
  Fd socket;
  int timeoutMs = ReplyTimeoutFromEnvironment();
  // The connection broke (the kernel died or stopped answering): the kernel
  // drops every object of it, so calls naming them fail at once instead of
  // waiting on a new connection for a kernel that may not answer either.
  bool lost = false;
  // A kernel that let a call time out is likely stopped, not gone: calls
  // before this time fail at once, even those that would open a new
  // connection, so a caller waits at most half of its time on it.
  std::chrono::steady_clock::time_point quietUntil{};
};

int ReplyTimeoutMs(const Connection& c) {
  return CFRunLoopStandInMainLoopServesWindows() ? std::min(c.timeoutMs, kWindowsReplyTimeoutMs) : c.timeoutMs;
}

Connection& TheConnection() {
  static Connection* c = new Connection;  // outlives static destructors of callers
  return *c;
}

// What the kernel sent along with node names (see KnownConformance). It is
// changed only inside Call, under the connection's lock, so it follows the
// order in which the kernel answered; its own lock lets KnownConformance
// read it without waiting for a call in progress. Names belong to one
// connection: a new or lost connection forgets them all.
struct NodeFacts {
  uint32_t refs = 0;
  std::vector<std::string> ancestry;  // the class first, then its superclasses
};

struct KnownNodes {
  std::mutex mutex;
  std::map<uint32_t, NodeFacts> byName;
};

KnownNodes& TheKnownNodes() {
  static KnownNodes* k = new KnownNodes;
  return *k;
}

void ForgetAllNodes() {
  KnownNodes& k = TheKnownNodes();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.byName.clear();
}

// Keeps the facts of a successful call: called under the connection's lock.
void NoteReply(const Encoder& request, const Reply& reply) {
  Decoder in(request.bytes());
  const auto op = static_cast<Op>(in.U32());
  const uint32_t name = in.U32();
  if (!in.ok()) return;
  KnownNodes& k = TheKnownNodes();
  switch (op) {
    case Op::kIteratorNext: {
      Decoder out = reply.reader();
      const uint32_t node = out.U32();
      if (node == 0 || IsLocalName(node)) return;
      NodeFacts facts;
      facts.refs = out.U32();
      const uint32_t count = out.U32();
      for (uint32_t i = 0; out.ok() && i < count && i < 64; ++i) facts.ancestry.push_back(out.Str(128));
      std::lock_guard<std::mutex> lock(k.mutex);
      if (!out.AtEnd() || facts.refs == 0 || facts.ancestry.empty()) {
        k.byName.erase(node);  // a kernel that says less: ask it each time
      } else {
        k.byName[node] = std::move(facts);
      }
      return;
    }
    case Op::kRetain:
    case Op::kRelease:
    case Op::kDestroyName: {
      std::lock_guard<std::mutex> lock(k.mutex);
      auto it = k.byName.find(name);
      if (it == k.byName.end()) return;
      if (op == Op::kRetain) ++it->second.refs;
      else if (op == Op::kRelease) --it->second.refs;
      if (op == Op::kDestroyName || it->second.refs == 0) k.byName.erase(it);
      return;
    }
    default:
      return;
  }
}

// Requests that name no object of an earlier connection: they may open a new one.
bool StartsAfresh(const Encoder& request) {
  if (request.bytes().size() < 4) return false;
  uint32_t raw;
  std::memcpy(&raw, request.bytes().data(), sizeof raw);
  switch (static_cast<Op>(raw)) {
    case Op::kPing:
    case Op::kGetMatching:
    case Op::kNotifyPortCreate:
    case Op::kControl: return true;
    default: return false;
  }
}

struct Ports {
  std::mutex mutex;
  uint32_t masterRefs = 0;
  uint32_t next = 0x7E000000u;
  std::map<mach_port_t, std::shared_ptr<QueuePort>> queuePorts;
  struct Mapping {
    size_t size = 0;
    base::SharedMemoryMapping owned;  // empty for memory a test registered
  };
  std::map<uintptr_t, Mapping> mappings;
};

Ports& ThePorts() {
  static Ports* p = new Ports;
  return *p;
}

}  // namespace

namespace {
// Each thread's request buffer: a request borrows it and Call gives it back,
// so a call allocates nothing for its request. The pointer and the flag have
// no destructor, so a call made while the thread's objects are being
// destroyed (a static destructor releasing an object) still finds them valid
// and then simply allocates.
thread_local std::string* tRequestBuffer = nullptr;
thread_local bool tRequestBufferGone = false;
struct RequestBufferOwner {
  ~RequestBufferOwner() {
    delete tRequestBuffer;
    tRequestBuffer = nullptr;
    tRequestBufferGone = true;
  }
};
thread_local RequestBufferOwner tRequestBufferOwner;

void GiveBackRequestBuffer(Encoder& request) {
  if (tRequestBufferGone) return;
  if (tRequestBuffer == nullptr) {
    static_cast<void>(&tRequestBufferOwner);  // registers the owner's destructor for this thread
    tRequestBuffer = new std::string;
  }
  *tRequestBuffer = request.Take();
}
}  // namespace

Encoder Request(Op op) {
  Encoder e = tRequestBuffer != nullptr ? Encoder(std::move(*tRequestBuffer)) : Encoder();
  e.U32(static_cast<uint32_t>(op));
  return e;
}

bool IsTransportFailure(int32_t status) {
  return status == MACH_SEND_INVALID_DEST || status == kIOReturnNotResponding;
}

namespace {
int32_t Exchange(Connection& c, const Encoder& request, Reply& reply, const int* fds, size_t nfds) {
  const int timeoutMs = ReplyTimeoutMs(c);
  if (!c.socket) {
    if (c.lost && (!StartsAfresh(request) || std::chrono::steady_clock::now() < c.quietUntil))
      return kIOReturnNotResponding;
    ForgetAllNodes();  // names of an earlier connection mean nothing on a new one
    c.socket.Reset(kernelwire::ConnectTo(kernelwire::SocketPath(), timeoutMs));
    if (!c.socket) {
      // A kernel whose queue of new connections is full does not take them.
      if (errno == EAGAIN) {
        c.lost = true;
        c.quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      }
      return MACH_SEND_INVALID_DEST;
    }
    c.lost = false;
  }
  auto lose = [&c, timeoutMs](kernelwire::IoResult why = kernelwire::IoResult::kClosed) {
    c.socket.Reset();
    c.lost = true;
    if (why == kernelwire::IoResult::kTimeout)
      c.quietUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ForgetAllNodes();
    return kIOReturnNotResponding;
  };
  auto sent = kernelwire::SendFrame(c.socket.get(), request.bytes(), fds, nfds);
  if (sent == kernelwire::IoResult::kMalformed) {
    c.socket.Reset();
    ForgetAllNodes();
    return kIOReturnBadArgument;
  }
  if (sent != kernelwire::IoResult::kOk) return lose(sent);
  std::string_view frame;
  const auto received = kernelwire::ReceiveFrameView(c.socket.get(), frame, reply.fds);
  if (received != kernelwire::IoResult::kOk) return lose(received);
  Decoder d(frame);
  int32_t status = d.S32();
  if (!d.ok()) return lose();
  reply.status = status;
  // Only the fields after the status are copied: most fit the string itself.
  reply.body.assign(frame.data() + 4, frame.size() - 4);
  return status;
}
}  // namespace

int32_t Call(Encoder& request, Reply& reply, const int* fds, size_t nfds) {
  int32_t status;
  {
    Connection& c = TheConnection();
    std::lock_guard<std::mutex> lock(c.mutex);
    status = Exchange(c, request, reply, fds, nfds);
    if (status == KERN_SUCCESS) NoteReply(request, reply);
  }
  GiveBackRequestBuffer(request);
  return status;
}

std::optional<bool> KnownConformance(uint32_t name, std::string_view cls) {
  KnownNodes& k = TheKnownNodes();
  std::lock_guard<std::mutex> lock(k.mutex);
  auto it = k.byName.find(name);
  if (it == k.byName.end()) return std::nullopt;
  for (const std::string& ancestor : it->second.ancestry)
    if (ancestor == cls) return true;
  return false;
}

mach_port_t NewQueuePort(Fd receive, Fd send) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  mach_port_t name;
  do {
    name = ++p.next;
    if (p.next >= 0x7EFFFFFFu) p.next = 0x7E000000u;
  } while (p.queuePorts.count(name) != 0);
  auto port = std::make_shared<QueuePort>();
  port->receive = std::move(receive);
  port->send = std::move(send);
  p.queuePorts[name] = std::move(port);
  return name;
}

std::shared_ptr<QueuePort> FindQueuePort(mach_port_t name) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.queuePorts.find(name);
  return it == p.queuePorts.end() ? nullptr : it->second;
}

void AddMasterRef() {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  ++p.masterRefs;
}

namespace {
void KillQueuePort(QueuePort& port) {
  // Wakes a thread that waits on the port; the descriptor itself closes when
  // the last holder lets go.
  if (port.receive) ::shutdown(port.receive.get(), SHUT_RDWR);
}
}  // namespace

kern_return_t LocalDeallocate(mach_port_t name) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (name == kMasterPortName) {
    if (p.masterRefs == 0) return KERN_INVALID_NAME;
    --p.masterRefs;
    return KERN_SUCCESS;
  }
  if (name == kTaskSelfName) return KERN_SUCCESS;
  auto it = p.queuePorts.find(name);
  if (it == p.queuePorts.end()) return KERN_INVALID_NAME;
  if (--it->second->refs == 0) {
    KillQueuePort(*it->second);
    p.queuePorts.erase(it);
  }
  return KERN_SUCCESS;
}

kern_return_t LocalDestroy(mach_port_t name) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (name == kMasterPortName) {
    if (p.masterRefs == 0) return KERN_INVALID_NAME;
    p.masterRefs = 0;
    return KERN_SUCCESS;
  }
  auto it = p.queuePorts.find(name);
  if (it == p.queuePorts.end()) return KERN_INVALID_NAME;
  KillQueuePort(*it->second);
  p.queuePorts.erase(it);
  return KERN_SUCCESS;
}

kern_return_t LocalGetRefs(mach_port_t name, mach_port_urefs_t* refs) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (name == kMasterPortName) {
    if (p.masterRefs == 0) return KERN_INVALID_NAME;
    *refs = p.masterRefs;
    return KERN_SUCCESS;
  }
  if (name == kTaskSelfName) {
    *refs = 1;
    return KERN_SUCCESS;
  }
  auto it = p.queuePorts.find(name);
  if (it == p.queuePorts.end()) return KERN_INVALID_NAME;
  *refs = it->second->refs;
  return KERN_SUCCESS;
}

void RegisterMapping(base::SharedMemoryMapping mapping) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  const auto address = reinterpret_cast<uintptr_t>(mapping.data());
  const size_t size = mapping.size();
  p.mappings[address] = {size, std::move(mapping)};
}

void RegisterBorrowedMemory(void* address, size_t size) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.mappings[reinterpret_cast<uintptr_t>(address)] = {size, base::SharedMemoryMapping()};
}

bool UnregisterMapping(void* address, base::SharedMemoryMapping* mapping) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  auto it = p.mappings.find(reinterpret_cast<uintptr_t>(address));
  if (it == p.mappings.end()) return false;
  if (mapping) *mapping = std::move(it->second.owned);
  p.mappings.erase(it);
  return true;
}

size_t MappingContaining(const void* address, const char** base) {
  Ports& p = ThePorts();
  std::lock_guard<std::mutex> lock(p.mutex);
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  auto it = p.mappings.upper_bound(a);
  if (it == p.mappings.begin()) return 0;
  --it;
  if (a - it->first >= it->second.size) return 0;
  *base = reinterpret_cast<const char*>(it->first);
  return it->second.size;
}

}  // namespace iokit

std::string IOKitStandInKernelSocketPath() { return kernelwire::SocketPath(); }

void IOKitStandInDisconnect() {
  auto& c = iokit::TheConnection();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.socket.Reset();
  c.lost = false;
  c.quietUntil = {};
  iokit::ForgetAllNodes();
}

void IOKitStandInSetReplyTimeout(int milliseconds) {
  auto& c = iokit::TheConnection();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.timeoutMs = milliseconds > 0 ? milliseconds : iokit::ReplyTimeoutFromEnvironment();
  c.socket.Reset();
  c.lost = false;
  c.quietUntil = {};
  iokit::ForgetAllNodes();
}

void IODataQueueStandInRegisterMemory(void* address, size_t size) { iokit::RegisterBorrowedMemory(address, size); }
void IODataQueueStandInUnregisterMemory(void* address) { iokit::UnregisterMapping(address, nullptr); }
