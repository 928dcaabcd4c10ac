/*
 * Serves client requests against an in-memory registry tree of simulated USB devices. Handle
 * decodes one request, acts on the tree, the client's handles, its connections or its USB
 * sessions, and writes a status followed by the reply fields; control requests go to Control,
 * which plugs, changes and breaks devices. Tree changes reach clients through Publish and
 * Terminate, both of which end in Notify, while queue entries go out through the connections'
 * shared memory. Slow work is put off: FlushKernelLog and AfterReply belong after the reply has
 * been sent. The code keeps static buffers and takes no locks, so it must run on one thread.
 */
#include "Kernel.h"

#include "DataQueueWriter.h"
#include "Json.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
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

using kernelwire::Decoder;
using kernelwire::Encoder;
using kernelwire::Op;

// Result codes, spelled as the platform does (the kernel shares no header with the stand-in's API).
constexpr int32_t kSuccess = 0;
constexpr int32_t kInvalidName = 15;  // KERN_INVALID_NAME
// Puts the code into the 0xE0000000 range and reinterprets it as signed: Err(0x2c0) is 0xE00002C0,
// which is negative as an int32_t.
inline constexpr int32_t Err(uint32_t c) { return static_cast<int32_t>(0xE0000000u | c); }
const int32_t kNoMemory = Err(0x2bd);
const int32_t kNoResources = Err(0x2be);
const int32_t kNoDevice = Err(0x2c0);
const int32_t kBadArgument = Err(0x2c2);
const int32_t kExclusiveAccess = Err(0x2c5);
const int32_t kUnsupported = Err(0x2c7);
const int32_t kNotOpen = Err(0x2cd);
const int32_t kNotPermitted = Err(0x2e2);
const int32_t kNotResponding = Err(0x2ed);

constexpr uint32_t kVendorCorvane = 0x2F1D;
constexpr uint32_t kProductOrlet = 0x1A37;
// The 12-byte header comes on top, so a normal queue maps 12 + 65536 = 65548 bytes.
constexpr size_t kQueueBytes = 65536;  // data area of a normal queue
constexpr size_t kCallLogLimit = 256;
// Applies separately to messages, records and driver messages; each list drops its oldest entry
// when it grows past this.
constexpr size_t kRecordLimit = 256;
// Notification ports one client may have at a time.
constexpr size_t kPortLimit = 256;
// What one client may hold: each connection costs the kernel a descriptor and
// a data queue, so one client cannot exhaust what every other client needs.
constexpr size_t kConnectionLimit = 64;
// Distinct indices whose SetData record a device keeps for GetData.
constexpr size_t kDataIndexLimit = 256;
// Unplugged devices that `show` still describes; older ones are forgotten.
constexpr size_t kUnpluggedKept = 64;
// Layout as UcMsg builds it: type in bytes 0 to 3, value in bytes 4 to 7, zeros up to byte 71.
constexpr uint32_t kUcMsgSize = 72;

// Checked when a line is made, not when it is written, so switching logging off still lets lines
// already pending go out.
bool gLogging = true;

// Event lines wait here until the server has answered the request that made
// them (FlushKernelLog), so a watching client is told and the caller answered
// before the kernel spends time on its log. Each line keeps its own write(2).
std::string gPendingLog;
// Offsets into the one shared buffer: ends of 40 and 95 mean that the second line is bytes 40 to
// 94.
std::vector<size_t> gPendingEnds;  // end of each line in gPendingLog

// The attribute lets the compiler check each call's arguments against its format string.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats straight into the tail of gPendingLog instead of a separate buffer: grow for the longest
// possible line, print there, then cut back to the real length and note where the line ends.
void Log(const char* fmt, ...) {
  if (!gLogging) return;
  static constexpr char kPrefix[] = "orletsim: ";
  // A line's text is at most 1023 bytes, as it always was.
  constexpr size_t kMaxText = 1023;
  const size_t start = gPendingLog.size();
  // Room for the 10-byte prefix, 1023 bytes of text and the terminating NUL that vsnprintf writes.
  // The newline later takes the NUL's place.
  gPendingLog.resize(start + sizeof kPrefix - 1 + kMaxText + 1);
  char* at = gPendingLog.data() + start;
  std::memcpy(at, kPrefix, sizeof kPrefix - 1);
  at += sizeof kPrefix - 1;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(at, kMaxText + 1, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, so an overlong line is clamped to
  // what was really written. A formatting error gives a line with just the prefix.
  size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), kMaxText);
  at[len] = '\n';
  gPendingLog.resize(start + sizeof kPrefix - 1 + len + 1);
  gPendingEnds.push_back(gPendingLog.size());
}

const char* DriverName(Driver d) {
  switch (d) {
    case Driver::kPrimary: return "primary";
    case Driver::kOther: return "other";
    case Driver::kNone: return "none";
  }
  return "none";
}

// Exact, case-sensitive match of the words DriverName returns. out keeps its old value when the
// result is false.
bool ParseDriver(const std::string& s, Driver& out) {
  if (s == "primary") out = Driver::kPrimary;
  else if (s == "other") out = Driver::kOther;
  else if (s == "none") out = Driver::kNone;
  else return false;
  return true;
}

// Builds the fixed-size entry used both for queue posts and for GetData's default answer. The two
// numbers are copied in host byte order, so UcMsg(1, 0) is a type 1 entry with everything after
// the type zero.
std::string UcMsg(uint32_t type, uint32_t value) {
  std::string rec(kUcMsgSize, '\0');
  std::memcpy(rec.data(), &type, 4);
  std::memcpy(rec.data() + 4, &value, 4);
  return rec;
}

}  // namespace

void SetKernelLogging(bool on) { gLogging = on; }

// Writes each pending line with its own write call where the system takes it whole, and goes on
// after a partial write. Both buffers are emptied afterwards, even if some lines could not be
// written.
void FlushKernelLog() {
  size_t begin = 0;
  for (size_t end : gPendingEnds) {
    const char* p = gPendingLog.data() + begin;
    size_t left = end - begin;
    while (left > 0) {
      ssize_t w = ::write(STDERR_FILENO, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;  // a log that cannot be written loses the line, as stdio would
      p += w;
      left -= static_cast<size_t>(w);
    }
    // Advances even when the line was given up halfway, so one failed line does not shift the
    // start of the next.
    begin = end;
  }
  gPendingLog.clear();
  gPendingEnds.clear();
}

// Accepts an optional minus, then decimal or 0x digits up to the end of the text: "-0x10" is -16
// and "010" is decimal 10. A plus sign, spaces, trailing characters and empty text are refused.
// out is written on success alone.
bool ParseNumber(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  // Refuses "-" and "0x", which have a prefix but no digits.
  if (*s == '\0') return false;
  uint64_t v = 0;
  for (; *s != '\0'; ++s) {
    int digit;
    if (*s >= '0' && *s <= '9') digit = *s - '0';
    else if (base == 16 && *s >= 'a' && *s <= 'f') digit = *s - 'a' + 10;
    else if (base == 16 && *s >= 'A' && *s <= 'F') digit = *s - 'A' + 10;
    else return false;
    // Tests before multiplying, because unsigned arithmetic would wrap silently and let a huge
    // number pass as a small one.
    if (v > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Keeps the magnitude within INT64_MAX so that the negation below cannot overflow. The price
    // is that -9223372036854775808, although representable, is refused.
    if (v > (static_cast<uint64_t>(INT64_MAX))) return false;
  }
  out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// The mapping lives as long as the last shared pointer to the connection, not until
// CloseConnection. A connection whose MakeQueue failed has a null mem and nothing to unmap.
Connection::~Connection() {
  if (mem != nullptr) ::munmap(mem, memSize);
}

// Fills the class table that Conforms walks and makes the root of the registry. OSObject has no
// entry of its own, which ends each chain. A new node class needs a row here, or it will match
// nothing but its own name.
Kernel::Kernel() {
  const char* classes[][2] = {
      {"IORegistryEntry", "OSObject"},
      {"IOService", "IORegistryEntry"},
      {"IOUSBNub", "IOService"},
      {"IOUSBDevice", "IOUSBNub"},
      {"IOUSBInterface", "IOUSBNub"},
      {"IOAudioDevice", "IOService"},
      {"IOAudioEngine", "IOService"},
      {"CorvaneUsbOrletAudioDevice", "IOAudioDevice"},
      {"CorvaneUsbOrletAudioEngine", "IOAudioEngine"},
      {"CorvaneUsbOrletUserClientDevice", "IOService"},
      {"GenericUsbAudioDevice", "IOAudioDevice"},
      {"GenericUsbAudioEngine", "IOAudioEngine"},
      {"IOPlatformExpertDevice", "IOService"},
  };
  for (auto& c : classes) fSuper[c[0]] = c[1];
  // Device id 0 means that the node belongs to no device, so NewNode does not look for one.
  fRoot = NewNode("IOPlatformExpertDevice", 0);
  fRoot->props.Set("IOClass", Value::String("IOPlatformExpertDevice"));
  // Handle names differ between kernel runs, so a client's stale names from
  // an earlier kernel rarely name a live object of this one.
  fHandleBase = 0x1000u + ((static_cast<uint32_t>(getpid()) & 0x3FFu) << 16);
}

// The list stores the bare pointer, so the client must outlive its stay here, up to RemoveClient.
// Setting nextHandle comes first because Give counts up from it.
void Kernel::AddClient(Client* c) {
  c->nextHandle = fHandleBase;
  fClients.push_back(c);
}
// Gives back what the client held before its pointer leaves the list, after which Notify no longer
// reaches it.
void Kernel::RemoveClient(Client* c) {
  ClientGone(*c);
  fClients.erase(std::remove(fClients.begin(), fClients.end(), c), fClients.end());
}

// Makes a node with a fresh entry id and records it with its device, but links it nowhere: the
// caller attaches it with AddChild and announces it with Publish or a parent's Publish.
NodeP Kernel::NewNode(const std::string& cls, uint32_t deviceId) {
  // Not make_shared: a device remembers its nodes by weak_ptr for good, and
  // a node made together with its count would stay allocated with it.
  NodeP n(new Node);
  // Sized for what the callers set: IOClass and four id properties on a device node, IOClass and
  // at most one more on the others. An extra property still fits; it just costs a reallocation.
  n->props.dict.reserve(deviceId != 0 && cls == "IOUSBDevice" ? 5 : 2);
  n->id = fNextEntryId++;
  n->cls = cls;
  n->deviceId = deviceId;
  n->props.Set("IOClass", Value::String(cls));
  // The device must already be in fDevices, which is why plug inserts it before making its node. A
  // node made earlier would be absent from the device's refs.
  if (deviceId != 0) {
    auto it = fDevices.find(deviceId);
    if (it != fDevices.end()) {
      // Nodes that are gone leave their place, so re-enumerations grow nothing.
      auto& nodes = it->second.nodes;
      nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](const auto& w) { return w.expired(); }),
                  nodes.end());
      nodes.push_back(n);
    }
  }
  return n;
}

// Parents own their children and a child refers back weakly, so the links form no ownership cycle.
// The order of AddChild calls is the order in which child iterators return the nodes.
void Kernel::AddChild(const NodeP& parent, const NodeP& child) {
  child->parent = parent;
  parent->children.push_back(child);
}

// A class conforms to itself and to each ancestor in fSuper. Conforms("IOUSBDevice", "IOService")
// compares IOUSBDevice, IOUSBNub, then IOService and succeeds. A name missing from the table
// conforms to itself alone.
bool Kernel::Conforms(const std::string& cls, const std::string& wanted) const {
  const std::string* c = &cls;  // walks the class chain without copying names
  // The bound ends the walk even if the table were ever given a cycle.
  for (int guard = 0; guard < 64; ++guard) {
    if (*c == wanted) return true;
    auto it = fSuper.find(*c);
    if (it == fSuper.end()) return false;
    c = &it->second;
  }
  return false;
}

// Depth first, each node ahead of its descendants, so the first match announced for a subtree is
// its topmost one.
void Kernel::Collect(const NodeP& n, std::vector<NodeP>& out, bool includeSelf) {
  if (includeSelf) out.push_back(n);
  for (const auto& c : n->children) Collect(c, out, true);
}

// Queues the node in each notification iterator of the right kind whose class matches, and wakes
// the client through its port if the iterator is armed. An iterator is armed when a client has
// read it to the end, so a client gets one wake-up per drain, however many nodes arrive.
void Kernel::Notify(const NodeP& n, bool firstMatch) {
  for (Client* c : fClients) {
    for (auto& [h, e] : c->handles) {
      auto* itp = std::get_if<std::shared_ptr<Iterator>>(&e.obj);
      if (itp == nullptr || !(*itp)->note) continue;
      Iterator& it = **itp;
      Notification& note = *it.note;
      if (note.firstMatch != firstMatch || !Conforms(n->cls, note.cls)) continue;
      // Queued before the armed check: a node that arrives while the client is still reading must
      // be found by that reading, since no wake-up is sent for it.
      it.items.push_back(n);
      if (!note.armed) continue;
      auto port = c->notifyPorts.find(note.portId);
      // The port was destroyed while its iterator lived on. The node stays queued, without a
      // wake-up.
      if (port == c->notifyPorts.end()) continue;
      note.armed = false;
      uint32_t cookie = note.cookie;
      // Non-blocking: a client that does not read its port only loses wake-ups
      // it would coalesce anyway.
      if (::send(port->second.get(), &cookie, sizeof cookie, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
        note.armed = true;
    }
  }
}

// Call this once the subtree is complete and attached: a client told of the device node will look
// for its children at once.
void Kernel::Publish(const NodeP& subtreeRoot) {
  std::vector<NodeP> nodes;
  Collect(subtreeRoot, nodes, true);
  for (const auto& n : nodes) Notify(n, true);
}

// Cuts the subtree off its parent, marks each node dead and reports it, then takes the links
// apart. Nodes that clients still hold survive as dead, unlinked nodes. Pass a pointer of your
// own, not a reference to an element of the parent's children, because that list is edited here.
void Kernel::Terminate(const NodeP& subtreeRoot) {
  std::vector<NodeP> nodes;
  Collect(subtreeRoot, nodes, true);
  if (auto p = subtreeRoot->parent.lock()) {
    auto& ch = p->children;
    ch.erase(std::remove(ch.begin(), ch.end(), subtreeRoot), ch.end());
  }
  for (auto& n : nodes) {
    n->alive = false;
    Notify(n, false);
  }
  // A second pass, after the notifications. Without it a client holding one dead node would keep
  // that node's whole subtree allocated; the nodes vector keeps them valid meanwhile.
  for (auto& n : nodes) {
    n->children.clear();
    n->parent.reset();
  }
}

// Builds the nodes that the device's current driver would add below its device node. It announces
// nothing, so the caller follows it with Publish. Without a device node it does nothing.
void Kernel::AttachDriver(Device& d) {
  if (!d.node) return;
  NodeP dev = d.node;
  if (d.driver == Driver::kPrimary) {
    auto audio = NewNode("CorvaneUsbOrletAudioDevice", d.id);
    audio->props.Set("IOAudioDeviceName", Value::String("Orlet"));
    auto engine = NewNode("CorvaneUsbOrletAudioEngine", d.id);
    engine->props.Set("CorvaneDriverType", Value::String("Primary"));
    AddChild(audio, engine);
    auto iface = NewNode("IOUSBInterface", d.id);
    iface->props.Set("bInterfaceNumber", Value::Int32(0));
    // With this fault the interface appears without its provider, the kind of node that
    // kServiceOpen and kSetProperties insist on, so clients can find the device but not connect to
    // it.
    if (!d.faults.noProvider) {
      auto provider = NewNode("CorvaneUsbOrletUserClientDevice", d.id);
      provider->isProvider = true;
      AddChild(iface, provider);
    }
    // The audio device is the first child unless the interface is asked to come first.
    AddChild(dev, d.interfaceFirst ? iface : audio);
    // Whichever of the two the line above did not add, so both are attached in either order.
    AddChild(dev, d.interfaceFirst ? audio : iface);
    Log("device %u: Corvane driver attached (node 0x%" PRIx64 ")", d.id, dev->id);
  } else if (d.driver == Driver::kOther) {
    // This driver has an audio device and engine but neither interface nor provider, so no
    // connection can be opened to the device.
    auto audio = NewNode("GenericUsbAudioDevice", d.id);
    AddChild(dev, audio);
    auto engine = NewNode("GenericUsbAudioEngine", d.id);
    engine->props.Set("CorvaneDriverType", Value::String("Secondary"));
    AddChild(audio, engine);
    Log("device %u: another driver attached (node 0x%" PRIx64 ")", d.id, dev->id);
  } else {
    Log("device %u: no driver attached (node 0x%" PRIx64 ")", d.id, dev->id);
  }
}

// Makes the shared memory of one data queue: a descriptor that a client can map and the kernel's
// own mapping of it. out is changed on success alone.
bool Kernel::NewQueueMemory(size_t total, QueueMemory& out) {
  Fd mfd(::memfd_create("orlet-data-queue", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  // The size has to be set before the seals below, because F_SEAL_GROW would refuse it afterwards.
  if (!mfd || ::ftruncate(mfd.get(), static_cast<off_t>(total)) < 0) return false;
  // The client gets this descriptor: sealed, it can neither shrink the memory
  // under the kernel's mapping (the kernel's next post would fault) nor grow
  // it, and the seals themselves cannot be changed.
  if (::fcntl(mfd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0) return false;
  void* mem = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, mfd.get(), 0);
  if (mem == MAP_FAILED) return false;
  DataQueueInitZeroed(mem, total);  // a new memfd reads as zeros
  out.memfd = std::move(mfd);
  out.mem = mem;
  out.size = total;
  return true;
}

// Gives the connection its queue, taking the spare one when the size fits so that an ordinary open
// need not wait for new memory. A short-queue size normally differs from the spare's and is made
// on the spot. On failure the connection is left as it was.
bool Kernel::MakeQueue(Connection& c, size_t total) {
  QueueMemory q;
  if (fSpareQueue.mem != nullptr && fSpareQueue.size == total) {
    q = std::move(fSpareQueue);
    // Emptied so that the mapping has one owner: the connection unmaps it, and ~Kernel must not do
    // so too. The null mem also tells AfterReply to make another.
    fSpareQueue = QueueMemory{};
  } else if (!NewQueueMemory(total, q)) {
    return false;
  }
  c.memfd = std::move(q.memfd);
  c.mem = q.mem;
  c.memSize = q.size;
  return true;
}

// Meant to run after a reply has gone out. It destroys the objects DropHandle put aside and
// prepares the spare queue for the next open, so that no client waits for either.
void Kernel::AfterReply() {
  fDropped.clear();
  if (fSpareQueue.mem == nullptr) {
    QueueMemory q;
    // A failure here is tried again inline by the next open, which reports it.
    if (NewQueueMemory(12 + kQueueBytes, q)) fSpareQueue = std::move(q);
  }
}

// Frees just the spare; a queue handed to a connection is unmapped by ~Connection.
Kernel::~Kernel() {
  if (fSpareQueue.mem != nullptr) ::munmap(fSpareQueue.mem, fSpareQueue.size);
}

// The client may have destroyed its port: its end of the pair then hangs up.
bool Kernel::NotifyAlive(const Connection& c) {
  if (!c.notify) return false;
  // A zero timeout makes this a plain look at the state. Hang-up and error are reported whatever
  // events are asked for.
  pollfd p{c.notify.get(), POLLOUT, 0};
  return ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

// Puts the entry in the queue first and wakes the listener second, so a woken client finds it
// there. A connection without a port still gets the entry, to be read later; a full queue loses it
// with a log line.
void Kernel::PostEntry(Connection& c, const std::string& bytes) {
  if (c.mem == nullptr) return;
  if (!DataQueueEnqueue(c.mem, c.memSize, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    Log("device %u: data queue full, entry dropped", c.deviceId);
    return;
  }
  if (c.notify) {
    char b = 1;
    ssize_t r = ::send(c.notify.get(), &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)r;  // a full port already holds a wake-up
  }
}

// Tells each live connection of the device that it is over, by a type 1 entry, and marks it dead.
// Dead connections are skipped, so a second call posts nothing more. Afterwards CallMethod,
// mapping and setting a port on them answer kNoDevice.
void Kernel::EndListeners(Device& d) {
  for (auto& w : d.connections) {
    auto c = w.lock();
    if (!c || c->closed || !c->alive) continue;
    // Must come before the port is reset below, or the listener would get no wake-up for this last
    // entry.
    PostEntry(*c, UcMsg(1, 0));
    c->alive = false;
    c->notify.Reset();  // the port dies with the device
  }
}

// Takes the device off the bus but keeps its record in fDevices. Listeners are ended first, then
// the subtree is terminated. A device without a node is left alone.
void Kernel::DropNode(Device& d) {
  if (!d.node) return;
  EndListeners(d);
  NodeP n = d.node;
  d.node.reset();
  Terminate(n);
  // A session that had the old node open keeps its open state (its close
  // then reports the node gone); the new node is free for anyone.
  d.usbHolder.reset();
}

// Makes the device node under the root but does not announce it; AttachDriver and then Publish
// have to follow, as in plug and Reenumerate.
void Kernel::MakeDeviceNode(Device& d) {
  d.node = NewNode("IOUSBDevice", d.id);
  d.node->isUsbDevice = true;
  d.node->props.Set("idVendor", Value::Int32(static_cast<int32_t>(d.vendor)));
  d.node->props.Set("idProduct", Value::Int32(static_cast<int32_t>(d.product)));
  d.node->props.Set("bcdDevice", Value::Int32(static_cast<int32_t>(d.firmware)));
  // Registry numbers are signed 32-bit values here, so a location from 0x80000000 up is stored as
  // a negative number with the same bits.
  d.node->props.Set("locationID", Value::Int32(static_cast<int32_t>(d.location)));
  // Without a text the property is absent rather than empty, and a client can tell the two apart.
  if (!d.nodeDriverType.empty()) d.node->props.Set("CorvaneDriverType", Value::String(d.nodeDriverType));
  AddChild(fRoot, d.node);
}

// The same device returns under a new node with a new entry id, so handles and sessions on the old
// node do not carry over. A device whose node had already vanished gets one again, because
// DropNode then simply does nothing.
void Kernel::Reenumerate(Device& d) {
  DropNode(d);
  ++d.reenumerations;
  // Set before AttachDriver, which reads it. afterReenumerate itself stays, so later
  // re-enumerations end with the same driver.
  d.driver = d.afterReenumerate;
  MakeDeviceNode(d);
  AttachDriver(d);
  Log("device %u: announced (node 0x%" PRIx64 ", re-enumeration %u)", d.id, d.node->id, d.reenumerations);
  Publish(d.node);
}

// Returns the client's handle for an object. An object the client already has keeps its handle and
// gains a reference, so each Give needs its own kRelease. A new object gets a new handle with one
// reference.
uint32_t Kernel::Give(Client& c, Object obj) {
  // Objects are told apart by address. The handle's own shared pointer keeps the object alive, so
  // the address cannot be reused while it is a key in byObject.
  const void* key = std::visit([](const auto& p) -> const void* { return p.get(); }, obj);
  auto it = c.byObject.find(key);
  if (it != c.byObject.end()) {
    ++c.handles[it->second].refs;
    return it->second;
  }
  uint32_t h;
  // Handles go up in steps of 4 and start over at fHandleBase on reaching 0x70000000, skipping
  // those in use. With a base of 0x11000 the first is 0x11004. Zero is not handed out, so replies
  // can use it for "none".
  do {
    c.nextHandle += 4;
    if (c.nextHandle >= 0x70000000u) c.nextHandle = fHandleBase;
    h = c.nextHandle;
  } while (c.handles.count(h) != 0);
  c.handles[h] = HandleEntry{std::move(obj), 1};
  c.byObject[key] = h;
  return h;
}

// The pointer refers into the client's table. Do not use it after dropping that handle.
HandleEntry* Kernel::Lookup(Client& c, uint32_t h) {
  auto it = c.handles.find(h);
  return it == c.handles.end() ? nullptr : &it->second;
}

// Null both for an unknown handle and for one that names an iterator or a connection. The result
// is a pointer of its own, so the node stays valid even if the handle goes.
NodeP Kernel::LookupNode(Client& c, uint32_t h) {
  HandleEntry* e = Lookup(c, h);
  if (e == nullptr) return nullptr;
  auto* n = std::get_if<NodeP>(&e->obj);
  return n ? *n : nullptr;
}

// Ends the connection for its client. It runs both from DropHandle and from ClientGone, so the
// closed flag makes a second call harmless and the owner's count goes down once. The queue's
// memory stays until ~Connection.
void Kernel::CloseConnection(Connection& conn) {
  if (conn.closed) return;
  conn.closed = true;
  if (conn.owner != nullptr && conn.owner->openConnections > 0) --conn.owner->openConnections;
  conn.notify.Reset();
  Log("device %u: connection closed (client %d)", conn.deviceId, conn.owner ? conn.owner->pid : 0);
}

// Removes the handle whatever its reference count, and closes the connection if it named one. The
// object is moved out before its entry is erased, because the key for byObject is taken from it.
// Pointers from Lookup to this entry are dangling afterwards.
void Kernel::DropHandle(Client& c, uint32_t h) {
  auto it = c.handles.find(h);
  if (it == c.handles.end()) return;
  Object obj = std::move(it->second.obj);
  const void* key = std::visit([](const auto& p) -> const void* { return p.get(); }, obj);
  c.byObject.erase(key);
  c.handles.erase(it);
  if (auto* conn = std::get_if<std::shared_ptr<Connection>>(&obj)) CloseConnection(**conn);
  fDropped.push_back(std::move(obj));  // its destruction waits for the reply
}

// Closes the client's connections and gives up its USB holds before the tables that lead to them
// are cleared. Unlike DropHandle, it releases the objects here and now.
void Kernel::ClientGone(Client& c) {
  for (auto& [h, e] : c.handles)
    if (auto* conn = std::get_if<std::shared_ptr<Connection>>(&e.obj)) CloseConnection(**conn);
  for (auto& [id, s] : c.plugins) {
    auto d = fDevices.find(s->deviceId);
    // Compared with this very session, so a hold that another session has on the same device is
    // left in place.
    if (d != fDevices.end() && d->second.usbHolder.lock() == s) d->second.usbHolder.reset();
  }
  c.handles.clear();
  c.byObject.clear();
  c.plugins.clear();
  c.notifyPorts.clear();
}

// Carries out one request. False means that the request itself is malformed: unknown operation,
// fields that do not decode, leftover bytes or a wrong number of descriptors. A well-formed
// request that cannot be met returns true with an error status in the reply.
bool Kernel::Handle(Client& client, std::string_view body, std::vector<Fd>& fds, Encoder& reply,
                    std::vector<Fd>& replyFds) {
  Decoder d(body);
  uint32_t opRaw = d.U32();
  if (!d.ok() || opRaw == 0 || opRaw >= static_cast<uint32_t>(Op::kOpLimit)) return false;
  Op op = static_cast<Op>(opRaw);
  // Only these requests carry a descriptor.
  size_t wantFds = (op == Op::kSetNotificationPort) ? 1 : 0;
  // Refusing extra descriptors as well as missing ones lets kSetNotificationPort use fds[0]
  // without a further check.
  if (fds.size() != wantFds) return false;

  // The status goes first; it is filled in once known, and the reply's
  // fields are written straight after it.
  const size_t statusAt = reply.bytes().size();
  reply.S32(kSuccess);
  Encoder& out = reply;
  int32_t status = kSuccess;

  // Every operation that breaks out of the switch ends here. The request must be used up to its
  // last byte, then the status overwrites the placeholder, low byte first: 0xE00002C0 becomes C0
  // 02 00 E0.
  auto finish = [&]() -> bool {
    if (!d.AtEnd()) return false;
    const auto v = static_cast<uint32_t>(status);
    for (int k = 0; k < 4; ++k) reply.bytes()[statusAt + static_cast<size_t>(k)] = static_cast<char>(v >> (8 * k));
    return true;
  };

  switch (op) {
    case Op::kPing: break;
    // The iterator is a snapshot: nodes published later are not added to it, because it has no
    // notification attached.
    case Op::kGetMatching: {
      std::string cls = d.Str(128);
      if (!d.ok()) return false;
      auto it = std::make_shared<Iterator>();
      it->owner = &client;
      std::vector<NodeP> all;
      Collect(fRoot, all, true);
      for (auto& n : all)
        if (Conforms(n->cls, cls)) it->items.push_back(n);
      out.U32(Give(client, it));
      break;
    }
    case Op::kIteratorNext:
    case Op::kIteratorReset:
    case Op::kIteratorIsValid: {
      uint32_t h = d.U32();
      if (!d.ok()) return false;
      HandleEntry* e = Lookup(client, h);
      auto* itp = e ? std::get_if<std::shared_ptr<Iterator>>(&e->obj) : nullptr;
      if (itp == nullptr) {
        status = kInvalidName;
        // Here and in most other cases the reply's fields are written on failure too, as zero, so
        // the layout depends on the operation and not on the status.
        if (op == Op::kIteratorNext) out.U32(0);
        if (op == Op::kIteratorIsValid) out.U8(0);
        break;
      }
      auto it = *itp;  // keep alive across Give
      if (op == Op::kIteratorNext) {
        if (it->pos < it->items.size()) {
          NodeP n = it->items[it->pos++];
          if (it->note) {  // a notification iterator keeps only what is pending
            // With three nodes pending, pos is now 1: the one taken is erased, pos returns to 0
            // and two remain. Otherwise the list would grow with each notification.
            it->items.erase(it->items.begin(), it->items.begin() + static_cast<long>(it->pos));
            it->pos = 0;
          }
          out.U32(Give(client, n));
        } else {
          // Reading to the end is what arms the notification. A client that does not drain its
          // iterator gets no wake-up, however many nodes are queued.
          if (it->note) it->note->armed = true;
          out.U32(0);
        }
      } else if (op == Op::kIteratorReset) {
        // Nodes already taken from a notification iterator are gone, so there is nothing to go
        // back to.
        if (!it->note) it->pos = 0;
      } else {
        // Iterators hold their own list of nodes, so changes in the tree do not invalidate them.
        out.U8(1);
      }
      break;
    }
    case Op::kRetain:
    case Op::kRelease:
    case Op::kGetRefs:
    case Op::kDestroyName: {
      uint32_t h = d.U32();
      if (!d.ok()) return false;
      HandleEntry* e = Lookup(client, h);
      if (e == nullptr) {
        status = kInvalidName;
        if (op == Op::kGetRefs) out.U32(0);
        break;
      }
      if (op == Op::kRetain) {
        // The count stays at 65535 and the caller is told, instead of the count growing further.
        if (e->refs >= 0xFFFF) status = 19;  // KERN_UREFS_OVERFLOW
        else ++e->refs;
      } else if (op == Op::kRelease) {
        // e points into the entry that DropHandle erases, so nothing may use it after this call.
        // Releasing the last reference to a connection closes it as well.
        if (--e->refs == 0) DropHandle(client, h);
      } else if (op == Op::kGetRefs) {
        out.U32(e->refs);
      } else {
        // Drops the handle outright, even with several references left.
        DropHandle(client, h);
      }
      break;
    }
    case Op::kConformsTo:
    case Op::kGetClass: {
      uint32_t h = d.U32();
      std::string cls = op == Op::kConformsTo ? d.Str(128) : std::string();
      if (!d.ok()) return false;
      HandleEntry* e = Lookup(client, h);
      std::string have;
      if (e != nullptr) {
        // A dead node still tells its class. The two other names below have no row in fSuper, so
        // they conform to themselves alone.
        if (auto* n = std::get_if<NodeP>(&e->obj)) have = (*n)->cls;
        else if (std::get_if<std::shared_ptr<Iterator>>(&e->obj)) have = "IOIterator";
        else have = "CorvaneUsbOrletUserClient";
      }
      if (e == nullptr) status = kInvalidName;
      if (op == Op::kConformsTo) out.U8(e != nullptr && Conforms(have, cls) ? 1 : 0);
      else out.Str(have);
      break;
    }
    case Op::kGetProperty: {
      uint32_t h = d.U32();
      std::string key = d.Str(1024);
      if (!d.ok()) return false;
      NodeP n = LookupNode(client, h);
      // A dead node has no readable properties, yet the request succeeds: the client sees "not
      // found", while kInvalidName is kept for bad handles.
      const Value* v = (n && n->alive) ? n->props.Find(key) : nullptr;
      if (!n) status = kInvalidName;
      out.U8(v ? 1 : 0);
      if (v) out.Val(*v);
      break;
    }
    case Op::kGetProperties: {
      uint32_t h = d.U32();
      if (!d.ok()) return false;
      NodeP n = LookupNode(client, h);
      if (!n) {
        status = kInvalidName;
        break;
      }
      // Same rule as for a single property: a dead node yields an empty dictionary and success. A
      // bad handle above gets a status without any dictionary.
      out.Val(n->alive ? n->props : Value::Dict());
      break;
    }
    case Op::kSetProperties: {
      uint32_t h = d.U32();
      Value v;
      if (!d.Val(v)) return false;
      NodeP n = LookupNode(client, h);
      // The order of these tests decides which status wins: a dead provider reports kNoDevice even
      // if the value is not a dictionary.
      if (!n) status = kInvalidName;
      else if (!n->alive) status = kNoDevice;
      else if (!n->isProvider) status = kUnsupported;
      else if (v.kind != Value::Kind::kDict) status = kBadArgument;
      else {
        auto dev = fDevices.find(n->deviceId);
        if (dev == fDevices.end()) {
          status = kNoDevice;
          break;
        }
        // The dictionary is recorded as a message to the driver. The node's own properties do not
        // change, so kGetProperty will not show it.
        dev->second.messages.push_back(v);
        if (dev->second.messages.size() > kRecordLimit) dev->second.messages.erase(dev->second.messages.begin());
        Log("device %u: message received: %s", n->deviceId, JsonOfValue(v).c_str());
      }
      break;
    }
    case Op::kChildIterator:
    case Op::kCreateIterator: {
      uint32_t h = d.U32();
      // kChildIterator has no options field and behaves like options 0, the direct children.
      uint32_t options = op == Op::kCreateIterator ? d.U32() : 0;
      if (!d.ok()) return false;
      NodeP n = LookupNode(client, h);
      if (!n) {
        status = kInvalidName;
        out.U32(0);
        break;
      }
      auto it = std::make_shared<Iterator>();
      it->owner = &client;
      // A dead node gives an empty iterator, not an error.
      if (n->alive) {
        // Bit 2 selects parents and bit 1 recursion: 0 gives the children, 1 all descendants, 2
        // the direct parent, 3 the chain of ancestors up to the root. The node itself is in none
        // of them.
        if (options & 2u) {  // parents
          for (auto p = n->parent.lock(); p; p = (options & 1u) ? p->parent.lock() : nullptr)
            it->items.push_back(p);
        } else if (options & 1u) {
          Collect(n, it->items, false);
        } else {
          it->items = n->children;
        }
      }
      out.U32(Give(client, it));
      break;
    }
    case Op::kGetEntryID: {
      uint32_t h = d.U32();
      if (!d.ok()) return false;
      NodeP n = LookupNode(client, h);
      if (!n) status = kInvalidName;
      // A dead node still has its id, so a client can match a termination with what it knew.
      out.U64(n ? n->id : 0);
      break;
    }
    case Op::kNotifyPortCreate: {
      if (client.notifyPorts.size() >= kPortLimit) {  // each one costs the kernel a descriptor
        status = kNoResources;
        out.U32(0);
        break;
      }
      int sv[2];
      // SOCK_SEQPACKET keeps each cookie a message of its own, so two wake-ups cannot run together
      // as they could on a stream.
      if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0) {
        status = kNoMemory;
        out.U32(0);
        break;
      }
      Fd mine(sv[0]), theirs(sv[1]);
      uint32_t id = client.nextPort++;
      client.notifyPorts[id] = std::move(mine);
      out.U32(id);
      replyFds.push_back(std::move(theirs));
      break;
    }
    case Op::kNotifyPortDestroy: {
      uint32_t id = d.U32();
      if (!d.ok()) return false;
      // Notifications on this port are not removed: their iterators go on collecting nodes, and
      // Notify skips the wake-up when it finds no port.
      if (client.notifyPorts.erase(id) == 0) status = kInvalidName;
      break;
    }
    case Op::kAddNotification: {
      uint32_t port = d.U32();
      std::string type = d.Str(128);
      std::string cls = d.Str(128);
      uint32_t cookie = d.U32();
      if (!d.ok()) return false;
      if (client.notifyPorts.count(port) == 0) {
        status = kBadArgument;
        out.U32(0);
        break;
      }
      bool first = type == "IOServiceFirstMatch";
      if (!first && type != "IOServiceTerminate") {
        status = kUnsupported;
        out.U32(0);
        break;
      }
      auto it = std::make_shared<Iterator>();
      it->owner = &client;
      // Starts unarmed. The client has to read the iterator to its end once before the first
      // wake-up can come.
      it->note = Notification{port, cookie, cls, first, false};
      // First-match iterators begin with the nodes that already exist, so the client needs no
      // separate lookup and misses none in between. Termination iterators begin empty.
      if (first) {
        std::vector<NodeP> all;
        Collect(fRoot, all, true);
        for (auto& n : all)
          if (Conforms(n->cls, cls)) it->items.push_back(n);
      }
      out.U32(Give(client, it));
      break;
    }
    case Op::kServiceOpen: {
      uint32_t h = d.U32();
      uint32_t type = d.U32();
      if (!d.ok()) return false;
      NodeP n = LookupNode(client, h);
      // Checked from handle to limit, and the first failure gives the status. The limit is last,
      // so its log line appears for opens that would otherwise have gone ahead.
      if (!n) status = kInvalidName;
      else if (!n->alive) status = kNoDevice;
      else if (!n->isProvider) status = kUnsupported;
      else if (type != 0) status = kBadArgument;
      else if (client.openConnections >= kConnectionLimit) {
        status = kNoResources;
        Log("device %u: connection refused: client %d already holds %zu", n->deviceId, client.pid,
            client.openConnections);
      }
      if (status != kSuccess) {
        out.U32(0);
        break;
      }
      auto conn = std::make_shared<Connection>();
      conn->deviceId = n->deviceId;
      conn->provider = n;
      conn->owner = &client;
      auto dev = fDevices.find(n->deviceId);
      // The queue exists from the open on, so entries posted before the
      // client maps it wait there.
      size_t total = 12 + kQueueBytes;
      // The fault gives the whole mapping, header included. Zero means no fault, and anything
      // under 16 is ignored because the 12-byte header needs some data behind it.
      if (dev != fDevices.end() && dev->second.faults.shortQueue >= 16) total = dev->second.faults.shortQueue;
      // Done before the connection is registered anywhere, so on failure it simply goes away and
      // no count or list needs undoing.
      if (!MakeQueue(*conn, total)) {
        status = kNoMemory;
        out.U32(0);
        break;
      }
      if (dev != fDevices.end()) {
        auto& list = dev->second.connections;
        // Connections that are gone leave their place here, so repeated opens do not make the list
        // grow.
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
        list.push_back(conn);
      }
      out.U32(Give(client, conn));
      // Balanced by the decrement in CloseConnection. The connection is new, so Give has just made
      // a fresh handle for it.
      ++client.openConnections;
      Log("device %u: connection opened (client %d)", n->deviceId, client.pid);
      break;
    }
    case Op::kServiceClose: {
      uint32_t h = d.U32();
      if (!d.ok()) return false;
      HandleEntry* e = Lookup(client, h);
      if (e == nullptr || !std::get_if<std::shared_ptr<Connection>>(&e->obj)) {
        status = kBadArgument;
        break;
      }
      // Closes the connection even if the client retained its handle several times; the handle is
      // invalid from here on.
      DropHandle(client, h);
      break;
    }
    case Op::kCallMethod: {
      uint32_t h = d.U32();
      uint32_t selector = d.U32();
      uint8_t form = d.U8();
      uint32_t n = d.U32();
      // The count is bounded before the vector is resized, so a bogus number cannot ask for a huge
      // allocation. The form is checked here and recorded later, but does not change how the
      // scalars are read.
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
      HandleEntry* e = Lookup(client, h);
      auto* conn = e ? std::get_if<std::shared_ptr<Connection>>(&e->obj) : nullptr;
      // The buffers are static, so results of the previous call, possibly another client's, would
      // otherwise end up in this reply.
      scalarsOut.clear();
      structOut.clear();
      if (conn == nullptr) status = kBadArgument;
      else {
        // A reference of its own keeps the connection alive for the whole call.
        auto keep = *conn;
        status = CallMethod(client, *keep, selector, form, in, structIn, outCap, structCap, scalarsOut, structOut);
      }
      out.U32(static_cast<uint32_t>(scalarsOut.size()));
      for (auto s : scalarsOut) out.U64(s);
      out.Str(structOut);
      break;
    }
    case Op::kSetNotificationPort: {
      uint32_t h = d.U32();
      uint32_t type = d.U32();
      (void)d.U64();
      if (!d.ok()) return false;
      HandleEntry* e = Lookup(client, h);
      auto* conn = e ? std::get_if<std::shared_ptr<Connection>>(&e->obj) : nullptr;
      if (conn == nullptr) status = kBadArgument;
      else if (type != 1) status = kBadArgument;
      else if (!(*conn)->alive) status = kNoDevice;  // the descriptor closes: a waiter ends at once
      else {
        (*conn)->notify = std::move(fds[0]);
        // The kernel must not wait for a client that does not read its port. The sends pass
        // MSG_DONTWAIT as well.
        int fl = ::fcntl((*conn)->notify.get(), F_GETFL);
        if (fl >= 0) ::fcntl((*conn)->notify.get(), F_SETFL, fl | O_NONBLOCK);
      }
      break;
    }
    case Op::kMapMemory: {
      uint32_t h = d.U32();
      uint32_t type = d.U32();
      if (!d.ok()) return false;
      HandleEntry* e = Lookup(client, h);
      auto* connp = e ? std::get_if<std::shared_ptr<Connection>>(&e->obj) : nullptr;
      if (connp == nullptr || type != 0) {
        status = kBadArgument;
        out.U64(0);
        break;
      }
      Connection& conn = **connp;
      if (!conn.alive) {
        status = kNoDevice;
        out.U64(0);
        break;
      }
      // The client gets a duplicate of the queue's descriptor and maps it by itself, using the
      // size sent along. The connection keeps its own descriptor for further requests.
      int dupd = ::fcntl(conn.memfd.get(), F_DUPFD_CLOEXEC, 0);
      if (dupd < 0) {
        status = kNoMemory;
        out.U64(0);
        break;
      }
      replyFds.emplace_back(dupd);
      out.U64(conn.memSize);
      // A count of mappings granted, used for queueMapped in DeviceJson and checked by
      // kUnmapMemory.
      ++conn.clientMappings;
      break;
    }
    case Op::kUnmapMemory: {
      uint32_t h = d.U32();
      uint32_t type = d.U32();
      if (!d.ok()) return false;
      HandleEntry* e = Lookup(client, h);
      auto* connp = e ? std::get_if<std::shared_ptr<Connection>>(&e->obj) : nullptr;
      // Just the count changes here. The kernel's mapping stays, so entries can still be posted
      // after the client has unmapped.
      if (connp == nullptr || type != 0 || (*connp)->clientMappings == 0) status = kBadArgument;
      else --(*connp)->clientMappings;
      break;
    }
    case Op::kPlugInCreate: {
      uint32_t h = d.U32();
      if (!d.ok()) return false;
      NodeP n = LookupNode(client, h);
      if (!n) status = kInvalidName;
      else if (!n->alive) status = kNoDevice;
      else if (!n->isUsbDevice) status = kUnsupported;
      if (status != kSuccess) {
        out.U32(0);
        break;
      }
      auto s = std::make_shared<PlugInSession>();
      s->deviceId = n->deviceId;
      // The session is tied to this node for good. After a re-enumeration it answers kUsbOpen with
      // kNoDevice, and the client needs a new session made from the new node.
      s->node = n;
      s->owner = &client;
      uint32_t id = client.nextPlugIn++;
      client.plugins[id] = s;
      out.U32(id);
      break;
    }
    case Op::kPlugInDestroy:
    case Op::kUsbOpen:
    case Op::kUsbClose:
    case Op::kUsbReEnumerate:
    case Op::kUsbGetInfo: {
      uint32_t id = d.U32();
      uint32_t options = op == Op::kUsbReEnumerate ? d.U32() : 0;
      if (!d.ok()) return false;
      auto sit = client.plugins.find(id);
      if (sit == client.plugins.end()) {
        status = kBadArgument;
        if (op == Op::kUsbGetInfo) out.U32(0), out.U32(0), out.U32(0);
        break;
      }
      // A copy, because kPlugInDestroy erases the table's entry and the session is still needed.
      auto s = sit->second;
      auto dit = fDevices.find(s->deviceId);
      // Null once an unplugged device has been forgotten, which a session can outlive; hence the
      // tests of dev below.
      Device* dev = dit == fDevices.end() ? nullptr : &dit->second;
      NodeP node = s->node.lock();
      // The node may be gone altogether or merely terminated but still held by someone. Both count
      // as no device.
      bool nodeAlive = node && node->alive;
      auto now = std::chrono::steady_clock::now();
      switch (op) {
        case Op::kPlugInDestroy:
          // The session is released and erased first. The statuses below, including the one the
          // fault asks for, report a failure without undoing that.
          if (dev && dev->usbHolder.lock() == s) dev->usbHolder.reset();
          client.plugins.erase(sit);
          if (dev && dev->faults.destroyPlugInFails) status = *dev->faults.destroyPlugInFails;
          else if (!nodeAlive) status = kNoDevice;
          break;
        case Op::kUsbOpen:
          // A session that is already open succeeds again. Otherwise a timed hold or another live
          // session refuses the open with kExclusiveAccess.
          if (!nodeAlive || !dev) status = kNoDevice;
          else if (s->open) status = kSuccess;
          else if (now < dev->holdUntil || (dev->usbHolder.lock() && dev->usbHolder.lock() != s))
            status = kExclusiveAccess;
          else {
            s->open = true;
            dev->usbHolder = s;
            Log("device %u: USB device opened (client %d)", dev->id, client.pid);
            if (dev->faults.vanishAfterOpen) {
              // Cleared first, so the fault strikes one open. That open still reports success; the
              // client learns of the loss from the termination or from its next call.
              dev->faults.vanishAfterOpen = false;
              Log("device %u: node vanishes after open", dev->id);
              DropNode(*dev);
            }
          }
          break;
        case Op::kUsbClose:
          if (!s->open) status = kNotOpen;
          else {
            s->open = false;
            if (dev && dev->usbHolder.lock() == s) dev->usbHolder.reset();
            // The session counts as closed even when its node is gone; the status merely says so.
            if (!nodeAlive) status = kNoDevice;
          }
          break;
        case Op::kUsbReEnumerate:
          // Needs an open session and a plugged device, but not a live node. A device that
          // vanished after the open can therefore be brought back by the session that still has it
          // open.
          if (!s->open) status = kNotOpen;
          else if (options != 0) status = kBadArgument;
          else if (!dev || !dev->present) status = kNoDevice;
          else if (dev->faults.reenumerateFails) status = *dev->faults.reenumerateFails;
          else {
            Log("device %u: re-enumeration requested (client %d)", dev->id, client.pid);
            Reenumerate(*dev);
          }
          break;
        default:
          // The ids are filled in as long as the device's record exists, even when the status says
          // that the node is gone.
          if (!nodeAlive || !dev) status = kNoDevice;
          out.U32(dev ? dev->vendor : 0);
          out.U32(dev ? dev->product : 0);
          out.U32(dev ? dev->location : 0);
          break;
      }
      break;
    }
    case Op::kControl: {
      uint32_t argc = d.U32();
      if (!d.ok() || argc > 64) return false;
      std::vector<std::string> args;
      for (uint32_t k = 0; k < argc; ++k) args.push_back(d.Str(4096));
      if (!d.ok()) return false;
      std::string o, e;
      // The command's exit code travels in the reply's body. The request's own status stays
      // kSuccess even if the command fails.
      int code = Control(args, o, e);
      out.S32(code);
      out.Str(o);
      out.Str(e);
      break;
    }
    case Op::kOpLimit: return false;
  }
  return finish();
}

// Runs one driver method for a connection, choosing by selector. Each case first checks the exact
// number of scalars and the structure size, then reads or changes the device. Every return passes
// through the log lambda, so refused calls are recorded too.
int32_t Kernel::CallMethod(Client& client, Connection& conn, uint32_t selector, int form,
                           const std::vector<uint64_t>& in, const std::string& structIn, uint32_t outCap,
                           uint32_t structCap, std::vector<uint64_t>& out, std::string& structOut) {
  auto dit = fDevices.find(conn.deviceId);
  Device* dev = dit == fDevices.end() ? nullptr : &dit->second;
  int32_t r = kSuccess;
  // Adds the call to the device's history, queues the log line and hands the result back, so it
  // can wrap a return. The history is kept even with logging off. A forgotten device has nowhere
  // to record the call.
  auto log = [&](int32_t result) {
    if (!dev) return result;
    CallRecord rec{selector, form, in, structIn.size(), result, client.pid};
    dev->calls.push_back(std::move(rec));
    if (dev->calls.size() > kCallLogLimit) dev->calls.pop_front();
    if (!gLogging) return result;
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
    // _exit runs no cleanup, so pending lines, including the one just made, would be lost without
    // this.
    FlushKernelLog();
    ::_exit(3);
  }
  auto shape = [&](size_t nIn, size_t sIn) { return in.size() == nIn && structIn.size() == sIn; };
  switch (selector) {
    // Marks the connection open unless the refuse-open fault is set. The other selectors do not
    // ask for this mark, so they work without it.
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
      // Levels are sign-extended to 32 bits, then widened with zeros: the default -656 comes back
      // as 0xFFFFFD70, not as a 64-bit negative number. Properties 1002 to 1004 map to levels 0 to
      // 2.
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
      // One selector, two forms: two scalars without a structure set a property, one scalar with a
      // 72-byte structure stores a record. Any other shape is a bad argument.
      if (shape(2, 0)) {
        uint64_t prop = in[0];
        if (prop >= 1002 && prop <= 1004) {
          // Keeps the low 16 bits, so the 0xFFFFFD70 that selector 2 returns for -656 can be
          // written back unchanged.
          dev->levels[prop - 1002] = static_cast<int16_t>(static_cast<uint16_t>(in[1] & 0xFFFF));
          Log("device %u: level %u set to %d", dev->id, static_cast<unsigned>(prop - 1002), dev->levels[prop - 1002]);
        } else if (prop == 1 || prop == 1005) {
          // These properties exist but are read-only, hence a different code from the one for
          // unknown properties.
          r = kNotPermitted;
        } else {
          r = kBadArgument;
        }
      } else if (shape(1, kUcMsgSize)) {
        const auto index = static_cast<uint32_t>(in[0]);
        // Only a new index is refused once 256 are stored, which bounds the memory a client can
        // use up with distinct indices.
        if (dev->dataByIndex.count(index) == 0 && dev->dataByIndex.size() >= kDataIndexLimit) {
          r = kNoResources;  // a record for a known index still replaces the old one
          break;
        }
        uint32_t type, value;
        std::memcpy(&type, structIn.data(), 4);
        std::memcpy(&value, structIn.data() + 4, 4);
        // The full 72 bytes are kept for selector 4. Type and value are taken out of them just for
        // the record and the log.
        dev->dataByIndex[index] = structIn;
        char b[128];
        std::snprintf(b, sizeof b, "{\"index\":%" PRIu64 ",\"type\":%u,\"value\":%u}", in[0], type, value);
        dev->records.push_back(b);
        if (dev->records.size() > kRecordLimit) dev->records.erase(dev->records.begin());
        Log("device %u: record received: %s", dev->id, b);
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
      // An index that was not stored is no error: the answer is a zeroed record with the index as
      // its type.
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
      // Posts the end entry to the calling connection alone and leaves it alive, unlike
      // EndListeners. The comparison uses all 64 bits, while the list above keeps the low 32.
      if (in[0] == kMessageEndListeners && !dev->faults.ignoreEndListeners) PostEntry(conn, UcMsg(1, 0));
      break;
    case 1001:
      if (!shape(0, 0) || structCap < 6) {
        r = kBadArgument;
        break;
      }
      // Three 16-bit levels in host byte order, 6 bytes in all. Selector 1002 takes the same
      // layout, so a client can read, change and write them back.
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
  // A backstop for all selectors: a client does not get more scalars than it made room for.
  if (out.size() > outCap) {
    out.clear();
    r = kBadArgument;
  }
  return log(r);
}

// ---------------------------------------------------------------- control

Device* Kernel::FindDevice(const std::string& idText, std::string& err) {
  // Ids are parsed like other numbers, so "0x1" finds device 1. Unplugged devices are found as
  // long as their record is kept; callers that need a plugged one check present. The pointer is
  // good until the device is erased from fDevices.
  int64_t id;
  if (!ParseNumber(idText, id) || id <= 0 || id > UINT32_MAX) {
    err = "not a device id: " + idText + "\n";
    return nullptr;
  }
  auto it = fDevices.find(static_cast<uint32_t>(id));
  if (it == fDevices.end()) {
    err = "no such device: " + idText + "\n";
    return nullptr;
  }
  return &it->second;
}

// Writes one device as a JSON object, in the order of the calls, so each Begin needs its End in
// the right place. It changes nothing and reads live state, so two calls can differ while a hold
// runs out.
std::string Kernel::DeviceJson(const Device& d) const {
  JsonWriter j;
  j.BeginObject();
  j.Key("id").UInt(d.id);
  j.Key("present").Bool(d.present);
  j.Key("vendor").UInt(d.vendor);
  j.Key("product").UInt(d.product);
  j.Key("firmware").UInt(d.firmware);
  j.Key("location").UInt(d.location);
  j.Key("driver").String(d.present ? DriverName(d.driver) : "none");
  j.Key("afterReenumerate").String(DriverName(d.afterReenumerate));
  j.Key("registryEntryID").UInt(d.node ? d.node->id : 0);
  j.Key("levels").BeginArray();
  for (auto l : d.levels) j.Int(l);
  j.EndArray();
  j.Key("sampleRate").UInt(d.sampleRate);
  j.Key("reenumerations").UInt(d.reenumerations);
  bool held = std::chrono::steady_clock::now() < d.holdUntil;
  j.Key("held").Bool(held);
  j.Key("usbOpen").Bool(static_cast<bool>(d.usbHolder.lock()));
  j.Key("connections").BeginArray();
  for (const auto& w : d.connections) {
    auto c = w.lock();
    // Closed connections are left out, but dead ones stay, with alive false, until their client
    // closes them.
    if (!c || c->closed) continue;
    j.BeginObject();
    j.Key("client").Int(c->owner ? c->owner->pid : 0);
    j.Key("alive").Bool(c->alive);
    j.Key("opened").Bool(c->opened);
    j.Key("queueMapped").Bool(c->clientMappings > 0);
    j.Key("notificationPort").Bool(NotifyAlive(*c));
    j.EndObject();
  }
  j.EndArray();
  j.Key("messages").BeginArray();
  for (const auto& m : d.messages) j.Raw(JsonOfValue(m));
  j.EndArray();
  j.Key("driverMessages").BeginArray();
  for (auto m : d.driverMessages) j.UInt(m);
  j.EndArray();
  j.Key("records").BeginArray();
  for (const auto& r : d.records) j.Raw(r);
  j.EndArray();
  j.Key("calls").BeginArray();
  for (const auto& c : d.calls) {
    j.BeginObject();
    j.Key("method").UInt(c.method);
    j.Key("form").Int(c.form);
    j.Key("scalars").BeginArray();
    for (auto s : c.scalars) j.UInt(s);
    j.EndArray();
    j.Key("structureSize").UInt(c.structIn);
    j.Key("result").Int(c.result);
    j.Key("client").Int(c.pid);
    j.EndObject();
  }
  j.EndArray();
  j.Key("refs").BeginArray();
  // Covers old nodes as well: one that was terminated but is still held by a client shows up here
  // with that client's handle and reference count.
  for (const auto& w : d.nodes) {
    auto n = w.lock();
    if (!n) continue;
    j.BeginObject();
    j.Key("entryID").UInt(n->id);
    j.Key("class").String(n->cls);
    j.Key("alive").Bool(n->alive);
    j.Key("clients").BeginArray();
    for (const Client* c : fClients) {
      auto h = c->byObject.find(n.get());
      if (h == c->byObject.end()) continue;
      j.BeginObject();
      j.Key("client").Int(c->pid);
      j.Key("handle").UInt(h->second);
      // at() finds the entry because Give and DropHandle change byObject and handles together.
      j.Key("refs").UInt(c->handles.at(h->second).refs);
      j.EndObject();
    }
    j.EndArray();
    j.EndObject();
  }
  j.EndArray();
  j.Key("faults").BeginObject();
  j.Key("refuseOpen").Bool(d.faults.refuseOpen);
  j.Key("shortQueue").UInt(d.faults.shortQueue);
  j.Key("noProvider").Bool(d.faults.noProvider);
  j.Key("reenumerateFails").Bool(d.faults.reenumerateFails.has_value());
  j.Key("destroyPlugInFails").Bool(d.faults.destroyPlugInFails.has_value());
  j.Key("vanishAfterOpen").Bool(d.faults.vanishAfterOpen);
  j.Key("ignoreEndListeners").Bool(d.faults.ignoreEndListeners);
  j.EndObject();
  j.EndObject();
  return j.str();
}

namespace {

const char* const kUsage =
    "usage: orletsim serve [--ready-fd N]\n"
    "       orletsim plug [--vendor N] [--product N] [--firmware N] [--location N]\n"
    "                     [--driver primary|other|none] [--after-reenumerate primary|other|none]\n"
    "                     [--node-driver-type TEXT] [--first-child audio|interface]\n"
    "       orletsim unplug ID | list | show ID\n"
    "       orletsim set-level ID INDEX VALUE | stream ID RATE | post ID TYPE [VALUE] [--size N]\n"
    "       orletsim hold ID SECONDS | fault ID NAME [ARG]\n"
    "faults: refuse-open, short-queue BYTES, no-provider, reenumerate-fails [CODE],\n"
    "        destroy-plugin-fails CODE, vanish-after-open, die-on-call, ignore-end-listeners,\n"
    "        corrupt-queue [unaligned-head|head-past-end|tail-past-end|size-past-mapping], clear\n";

}  // namespace

const char* UsageText() { return kUsage; }

// Runs one control command and returns its exit code: 0 for done, 1 for a failure such as an
// unknown device, 2 for wrong usage. Usage errors replace err with the reason and the usage text.
int Kernel::Control(const std::vector<std::string>& args, std::string& out, std::string& err) {
  auto usage = [&](const std::string& why) {
    err = "orletsim: " + why + "\n" + kUsage;
    return 2;
  };
  if (args.empty()) return usage("no command");
  const std::string& cmd = args[0];
  // Parses argument k and checks its range. A missing argument gives false rather than an access
  // past the end. v may have changed even when the result is false.
  auto num = [&](size_t k, int64_t lo, int64_t hi, int64_t& v) {
    return k < args.size() && ParseNumber(args[k], v) && v >= lo && v <= hi;
  };

  if (cmd == "plug") {
    // The options first; the device is then made in its place in the table.
    struct {
      uint32_t id = 0, vendor = kVendorCorvane, product = kProductOrlet, firmware = 0x0112, location = 0;
      Driver driver = Driver::kPrimary, afterReenumerate = Driver::kPrimary;
      std::string nodeDriverType;
      bool interfaceFirst = false;
    } d;
    // Just a look at the next id. It is used up further down, once all options are valid, so a
    // mistyped plug leaves no gap and no half-made device.
    d.id = fNextDevice;
    // Gives each device its own default: device 1 gets 0x14101000, device 2 gets 0x14102000.
    d.location = 0x14100000u + (d.id << 12);
    // Options come in pairs of name and value. When one is repeated, the last wins.
    for (size_t k = 1; k < args.size(); k += 2) {
      const std::string& opt = args[k];
      if (k + 1 >= args.size()) return usage("missing value for " + opt);
      int64_t v;
      if (opt == "--vendor" || opt == "--product" || opt == "--firmware") {
        if (!num(k + 1, 0, 0xFFFF, v)) return usage("bad number for " + opt + ": " + args[k + 1]);
        (opt == "--vendor" ? d.vendor : opt == "--product" ? d.product : d.firmware) = static_cast<uint32_t>(v);
      } else if (opt == "--location") {
        if (!num(k + 1, 0, 0xFFFFFFFF, v)) return usage("bad number for " + opt + ": " + args[k + 1]);
        d.location = static_cast<uint32_t>(v);
      } else if (opt == "--driver") {
        if (!ParseDriver(args[k + 1], d.driver)) return usage("bad driver: " + args[k + 1]);
      } else if (opt == "--after-reenumerate") {
        if (!ParseDriver(args[k + 1], d.afterReenumerate)) return usage("bad driver: " + args[k + 1]);
      } else if (opt == "--node-driver-type") {
        if (args[k + 1].empty() || args[k + 1].size() > 64) return usage("--node-driver-type takes a short text");
        d.nodeDriverType = args[k + 1];
      } else if (opt == "--first-child") {
        if (args[k + 1] != "audio" && args[k + 1] != "interface") return usage("--first-child takes audio or interface");
        d.interfaceFirst = args[k + 1] == "interface";
      } else {
        return usage("unknown option " + opt);
      }
    }
    ++fNextDevice;
    uint32_t id = d.id;
    Device& dev = fDevices.try_emplace(id).first->second;
    dev.id = id;
    dev.vendor = d.vendor;
    dev.product = d.product;
    dev.firmware = d.firmware;
    dev.location = d.location;
    dev.driver = d.driver;
    dev.afterReenumerate = d.afterReenumerate;
    dev.nodeDriverType = d.nodeDriverType;
    dev.interfaceFirst = d.interfaceFirst;
    // The node, then the driver's nodes, then the announcement: clients should find the subtree
    // complete when they are told.
    MakeDeviceNode(dev);
    Log("device %u: plugged (vendor 0x%04X product 0x%04X firmware 0x%04X location 0x%08X)", id, dev.vendor,
        dev.product, dev.firmware, dev.location);
    AttachDriver(dev);
    Publish(dev.node);
    out = std::to_string(id) + "\n";
    return 0;
  }
  if (cmd == "list") {
    if (args.size() != 1) return usage("list takes no arguments");
    std::string s = "[";
    bool first = true;
    for (const auto& [id, d] : fDevices) {
      // Unplugged devices are kept for show and do not appear here.
      if (!d.present) continue;
      if (!first) s += ",";
      first = false;
      s += DeviceJson(d);
    }
    out = s + "]\n";
    return 0;
  }
  if (cmd == "help" || cmd == "--help") {
    out = kUsage;
    return 0;
  }
  // Least and greatest number of arguments, the command's name included: unplug ID counts as 2,
  // and post with VALUE and --size N as 6.
  static const std::map<std::string, std::pair<size_t, size_t>> kArity = {
      {"unplug", {2, 2}}, {"show", {2, 2}},  {"set-level", {4, 4}}, {"stream", {3, 3}},
      {"post", {3, 6}},   {"hold", {3, 3}},  {"fault", {3, 4}},
  };
  auto ar = kArity.find(cmd);
  if (ar == kArity.end()) return usage("unknown command " + cmd);
  if (args.size() < ar->second.first || args.size() > ar->second.second)
    return usage("wrong number of arguments for " + cmd);
  int64_t probe;
  // Text that is no number is a usage error, code 2. A number that names no device fails in
  // FindDevice with code 1.
  if (!ParseNumber(args[1], probe)) return usage("not a device id: " + args[1]);
  Device* dev = FindDevice(args[1], err);
  if (dev == nullptr) return 1;
  Device& d = *dev;

  if (cmd == "show") {
    out = DeviceJson(d) + "\n";
    return 0;
  }
  if (cmd == "unplug") {
    if (!d.present) {
      err = "device " + args[1] + " is not plugged\n";
      return 1;
    }
    // Ends the listeners and reports the nodes as terminated, while the record itself stays for
    // show.
    DropNode(d);
    d.present = false;
    Log("device %u: unplugged", d.id);
    fUnplugged.push_back(d.id);
    // The 65th unplugged device pushes out the one unplugged longest ago, so this never erases d,
    // which was just added at the back.
    if (fUnplugged.size() > kUnpluggedKept) {
      fDevices.erase(fUnplugged.front());
      fUnplugged.pop_front();
    }
    return 0;
  }
  if (cmd == "set-level") {
    int64_t index, value;
    if (!num(2, 0, 2, index)) return usage("level index must be 0, 1 or 2");
    // Takes a signed level or its raw 16 bits: -656 and 64880 both store -656.
    if (!num(3, -32768, 65535, value)) return usage("level value must fit 16 bits");
    d.levels[index] = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
    Log("device %u: level %d turned at the device to %d", d.id, static_cast<int>(index), d.levels[index]);
    return 0;
  }
  if (cmd == "stream") {
    int64_t rate;
    if (!num(2, 0, 0xFFFFFFFF, rate)) return usage("bad rate: " + args[2]);
    d.sampleRate = static_cast<uint32_t>(rate);
    // The temporary string lives until the Log call is finished, so c_str() stays valid for it.
    Log("device %u: %s", d.id, rate ? ("streaming at " + std::to_string(rate) + " Hz").c_str() : "stopped streaming");
    return 0;
  }
  if (cmd == "post") {
    int64_t type, value = 0, size = kUcMsgSize;
    if (!num(2, 0, 0xFFFFFFFF, type)) return usage("bad type: " + args[2]);
    size_t k = 3;
    // VALUE may be left out: if the next argument is --size, the value stays 0.
    if (k < args.size() && args[k] != "--size") {
      if (!num(k, 0, 0xFFFFFFFF, value)) return usage("bad value: " + args[k]);
      ++k;
    }
    if (k < args.size()) {
      if (args[k] != "--size" || !num(k + 1, 0, 65536, size) || k + 2 != args.size())
        return usage("post ID TYPE [VALUE] [--size N]");
    }
    std::string entry = UcMsg(static_cast<uint32_t>(type), static_cast<uint32_t>(value));
    // Cuts the 72-byte entry or pads it with zeros. Size 4 leaves just the type, and size 0 posts
    // an empty entry, which lets a client's handling of odd sizes be tried.
    entry.resize(static_cast<size_t>(size), '\0');
    int posted = 0;
    for (auto& w : d.connections) {
      auto c = w.lock();
      if (!c || c->closed || !c->alive || c->mem == nullptr) continue;
      // A full queue is reported but does not stop the others from getting the entry. The count
      // still goes to out, and the exit code becomes 1.
      if (!DataQueueEnqueue(c->mem, c->memSize, entry.data(), static_cast<uint32_t>(entry.size()))) {
        err += "a data queue is full\n";
        continue;
      }
      if (c->notify) {
        char b = 1;
        ssize_t r = ::send(c->notify.get(), &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)r;
      }
      ++posted;
    }
    Log("device %u: posted a type %u entry (%d bytes) to %d queue(s)", d.id, static_cast<uint32_t>(type),
        static_cast<int>(size), posted);
    out = std::to_string(posted) + "\n";
    return err.empty() ? 0 : 1;
  }
  if (cmd == "hold") {
    double secs;
    char* end = nullptr;
    secs = std::strtod(args[2].c_str(), &end);
    // Written as !(secs >= 0) so that NaN, which strtod accepts, is refused too. The upper limit
    // is one day.
    if (end == args[2].c_str() || *end != '\0' || !(secs >= 0) || secs > 86400) return usage("bad seconds: " + args[2]);
    // Replaces any earlier hold; 0 seconds ends one at once.
    d.holdUntil = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secs));
    Log("device %u: held open by another client for %.3f s", d.id, secs);
    return 0;
  }
  if (cmd == "fault") {
    const std::string& name = args[2];
    bool hasArg = args.size() == 4;
    int64_t v = 0;
    if (name == "refuse-open" && !hasArg) d.faults.refuseOpen = true;
    else if (name == "short-queue") {
      // The least size is the 12-byte header plus 4 bytes of data, the greatest 1048576. It
      // applies to connections opened from now on; existing queues keep their size.
      if (!num(3, 16, 1 << 20, v)) return usage("short-queue takes a byte count (16 or more)");
      d.faults.shortQueue = static_cast<uint32_t>(v);
    } else if (name == "no-provider" && !hasArg) {
      // The flag keeps AttachDriver from making a provider later, and the loop below removes the
      // one there is now.
      d.faults.noProvider = true;
      if (d.node) {
        // Gathered into a list first, because Terminate changes the tree's child lists.
        std::vector<NodeP> all;
        Collect(d.node, all, false);
        for (auto& n : all)
          if (n->isProvider && n->alive) {
            EndListeners(d);
            Terminate(n);
          }
      }
    } else if (name == "reenumerate-fails") {
      // Both spellings of a code are accepted: 0xE00002ED and -536870163 store the same value.
      // Without one, the fault uses kNotResponding.
      if (hasArg && !num(3, INT32_MIN, UINT32_MAX, v)) return usage("bad code: " + args[3]);
      d.faults.reenumerateFails = hasArg ? static_cast<int32_t>(static_cast<uint32_t>(v)) : kNotResponding;
    } else if (name == "destroy-plugin-fails") {
      if (!num(3, INT32_MIN, UINT32_MAX, v)) return usage("destroy-plugin-fails takes a code");
      d.faults.destroyPlugInFails = static_cast<int32_t>(static_cast<uint32_t>(v));
    } else if (name == "corrupt-queue") {
      // Writes an inconsistent header into every open data queue of the
      // device, as a broken driver might, and wakes each listener to find it.
      const std::string kind = hasArg ? args[3] : "unaligned-head";
      if (kind != "unaligned-head" && kind != "head-past-end" && kind != "tail-past-end" &&
          kind != "size-past-mapping")
        return usage("corrupt-queue takes unaligned-head, head-past-end, tail-past-end or size-past-mapping");
      for (auto& w : d.connections) {
        auto c = w.lock();
        if (!c || c->closed || c->mem == nullptr) continue;
        auto* header = static_cast<uint32_t*>(c->mem);  // {queueSize, head, tail}
        const auto queueSize = static_cast<uint32_t>(c->memSize - 12);
        // Two bytes past the tail: a tail of 8 gives a head of 10, which is not a multiple of 4.
        // For a normal queue the other kinds set head or tail to 65540, or claim 65548 data bytes
        // where 65536 exist.
        if (kind == "unaligned-head") header[1] = (header[2] + 2) % queueSize;
        else if (kind == "head-past-end") header[1] = queueSize + 4;
        else if (kind == "tail-past-end") header[2] = queueSize + 4;
        else header[0] = static_cast<uint32_t>(c->memSize);
        if (c->notify) {
          char b = 1;
          ssize_t r = ::send(c->notify.get(), &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
          (void)r;
        }
      }
    } else if (name == "vanish-after-open" && !hasArg) d.faults.vanishAfterOpen = true;
    else if (name == "die-on-call" && !hasArg) d.faults.dieOnCall = true;
    else if (name == "ignore-end-listeners" && !hasArg) d.faults.ignoreEndListeners = true;
    else if (name == "clear" && !hasArg) {
      // Read before the faults are reset, since it decides whether a provider has to be put back.
      bool hadNoProvider = d.faults.noProvider;
      d.faults = Faults{};
      // The clock's epoch, which ends a hold set by the hold command.
      d.holdUntil = {};
      // While the fault was set the device had no provider, so adding one makes no duplicate.
      // Other drivers have none to restore.
      if (hadNoProvider && d.node && d.driver == Driver::kPrimary) {
        for (const auto& iface : d.node->children) {
          if (iface->cls != "IOUSBInterface") continue;
          auto provider = NewNode("CorvaneUsbOrletUserClientDevice", d.id);
          provider->isProvider = true;
          AddChild(iface, provider);
          // Announces the provider alone; the rest of the subtree was published earlier.
          Publish(provider);
          break;
        }
      }
    } else return usage("unknown fault or wrong argument: " + name);
    Log("device %u: fault %s%s%s", d.id, name.c_str(), hasArg ? " " : "", hasArg ? args[3].c_str() : "");
    return 0;
  }
  // Reached if kArity names a command that has no branch above, so a new command needs both.
  return usage("unknown command " + cmd);
}

}  // namespace orletsim
