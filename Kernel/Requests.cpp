// The requests a client sends: one handler per request, found in a table
// indexed by opcode. This file holds the table and the requests on the
// registry, on names, on notification ports and the control request; the
// user client's requests are in UserClients.cpp, the plug-in's in PlugInSessions.cpp.
#include "EventLog.h"
#include "Kernel.h"

#include <sys/socket.h>

namespace orletsim {

using kernelwire::Op;

// The table is built by the lambda on the first call and kept in a function-local static. An
// opcode without a set line keeps a null handler, which Handle refuses. Handlers share one
// contract: false means the request could not be decoded, and the server then closes the client;
// true means a reply was written, with any error in r.status.
const std::array<Kernel::RequestKind, static_cast<size_t>(Op::kOpLimit)>& Kernel::RequestTable() {
  static const auto table = [] {
    std::array<RequestKind, static_cast<size_t>(Op::kOpLimit)> t{};
    // fds is the exact number of descriptors the request must bring, not an upper limit.
    auto set = [&t](Op op, RequestHandler h, size_t fds = 0) { t[static_cast<size_t>(op)] = {h, fds}; };
    set(Op::kPing, &Kernel::OnPing);
    set(Op::kGetMatching, &Kernel::OnGetMatching);
    set(Op::kIteratorNext, &Kernel::OnIteratorNext);
    set(Op::kIteratorReset, &Kernel::OnIteratorReset);
    set(Op::kIteratorIsValid, &Kernel::OnIteratorIsValid);
    set(Op::kRetain, &Kernel::OnRetain);
    set(Op::kRelease, &Kernel::OnRelease);
    set(Op::kGetRefs, &Kernel::OnGetRefs);
    set(Op::kDestroyName, &Kernel::OnDestroyName);
    set(Op::kConformsTo, &Kernel::OnConformsTo);
    set(Op::kGetClass, &Kernel::OnGetClass);
    set(Op::kGetProperty, &Kernel::OnGetProperty);
    set(Op::kGetProperties, &Kernel::OnGetProperties);
    set(Op::kSetProperties, &Kernel::OnSetProperties);
    set(Op::kChildIterator, &Kernel::OnChildIterator);
    set(Op::kCreateIterator, &Kernel::OnCreateIterator);
    set(Op::kGetEntryID, &Kernel::OnGetEntryID);
    set(Op::kNotifyPortCreate, &Kernel::OnNotifyPortCreate);
    set(Op::kNotifyPortDestroy, &Kernel::OnNotifyPortDestroy);
    set(Op::kAddNotification, &Kernel::OnAddNotification);
    set(Op::kServiceOpen, &Kernel::OnServiceOpen);
    set(Op::kServiceClose, &Kernel::OnServiceClose);
    set(Op::kCallMethod, &Kernel::OnCallMethod);
    // The only request that carries a descriptor: the client's end of its port.
    set(Op::kSetNotificationPort, &Kernel::OnSetNotificationPort, 1);
    set(Op::kMapMemory, &Kernel::OnMapMemory);
    set(Op::kUnmapMemory, &Kernel::OnUnmapMemory);
    set(Op::kPlugInCreate, &Kernel::OnPlugInCreate);
    set(Op::kPlugInDestroy, &Kernel::OnPlugInDestroy);
    set(Op::kUsbOpen, &Kernel::OnUsbOpen);
    set(Op::kUsbClose, &Kernel::OnUsbClose);
    set(Op::kUsbReEnumerate, &Kernel::OnUsbReEnumerate);
    set(Op::kUsbGetInfo, &Kernel::OnUsbGetInfo);
    set(Op::kControl, &Kernel::OnControl);
    return t;
  }();
  return table;
}

bool Kernel::Handle(Client& client, std::string_view body, std::vector<Fd>& fds, kernelwire::Encoder& reply,
                    std::vector<Fd>& replyFds) {
  kernelwire::Decoder d(body);
  uint32_t opRaw = d.U32();
  // The range check must come before the lookup, because opRaw comes from the client and indexes
  // the array directly.
  if (!d.ok() || opRaw >= static_cast<uint32_t>(Op::kOpLimit)) return false;
  const RequestKind& kind = RequestTable()[opRaw];
  // Because the descriptor count is matched here, OnSetNotificationPort can take r.fds[0] without
  // a check of its own.
  if (kind.handler == nullptr || fds.size() != kind.fds) return false;

  // The status goes first; it is filled in once known, and the reply's
  // fields are written straight after it.
  const size_t statusAt = reply.bytes().size();
  reply.S32(kSuccess);
  Request r{client, d, fds, reply, replyFds};
  // Leftover bytes can only be detected after the handler has run, since it alone knows which
  // fields the request has.
  if (!(this->*kind.handler)(r) || !d.AtEnd()) return false;
  const auto v = static_cast<uint32_t>(r.status);
  // Overwrites the placeholder status, lowest byte first: kNoDevice, 0xE00002C0, becomes C0 02 00
  // E0. An offset is kept rather than a pointer because the buffer may move as the handler appends
  // to it.
  for (int k = 0; k < 4; ++k) reply.bytes()[statusAt + static_cast<size_t>(k)] = static_cast<char>(v >> (8 * k));
  return true;
}

// ---------------------------------------------------------------- registry

namespace {

// The class a name's object reports: its node's, or the iterator's or user client's own.
std::string ClassOf(const HandleEntry* e) {
  // An unknown name gives an empty class, so callers need not test for null before asking.
  if (e == nullptr) return {};
  if (auto* n = std::get_if<NodeP>(&e->obj)) return (*n)->cls;
  if (std::get_if<std::shared_ptr<Iterator>>(&e->obj)) return "IOIterator";
  return "CorvaneUsbOrletUserClient";
}

}  // namespace

// The reply is the status alone, and a ping that carries fields fails Handle's check for leftover
// bytes.
bool Kernel::OnPing(Request&) { return true; }

// Takes a snapshot: nodes added later are not in it, and the ones found stay valid through their
// shared pointers even after they leave the tree. The caller still has to Give the iterator to the
// client.
std::shared_ptr<Iterator> Kernel::MatchingIterator(Client& c, const std::string& cls) {
  auto it = std::make_shared<Iterator>();
  it->owner = &c;
  std::vector<NodeP> all;
  Registry::Collect(fRegistry.root(), all, true);
  for (auto& n : all)
    if (fRegistry.Conforms(n->cls, cls)) it->items.push_back(n);
  return it;
}

bool Kernel::OnGetMatching(Request& r) {
  std::string cls = r.in.Str(128);
  if (!r.in.ok()) return false;
  r.out.U32(r.client.Give(MatchingIterator(r.client, cls)));
  return true;
}

bool Kernel::OnIteratorNext(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  auto it = r.client.LookupAs<Iterator>(h);  // kept alive across Give
  if (!it) {
    r.status = kInvalidName;
    r.out.U32(0);
    return true;
  }
  // n is its own reference, so the erase below cannot free the node. With A, B and C pending, A is
  // taken, pos becomes 1, A is erased and pos returns to 0 in front of B.
  if (it->pos < it->items.size()) {
    NodeP n = it->items[it->pos++];
    if (it->note) {  // a notification iterator keeps only what is pending
      it->items.erase(it->items.begin(), it->items.begin() + static_cast<long>(it->pos));
      it->pos = 0;
    }
    const uint32_t h = r.client.Give(n);
    r.out.U32(h);
    // What cannot change for the node's life travels with it: the client's
    // count of the name, so it can tell when the name goes, and the class
    // with its superclasses, so IOObjectConformsTo needs no request.
    r.out.U32(r.client.Lookup(h)->refs);
    const std::vector<std::string> ancestry = fRegistry.Ancestry(n->cls);
    r.out.U32(static_cast<uint32_t>(ancestry.size()));
    for (const std::string& cls : ancestry) r.out.Str(cls);
  } else {
    // Only a call that finds nothing left sets armed, so a client has to drain the iterator up to
    // the 0 reply; with two nodes pending that is the third call.
    if (it->note) it->note->armed = true;
    r.out.U32(0);
  }
  return true;
}

bool Kernel::OnIteratorReset(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  // A notification iterator has already erased what it handed out, so there is nothing to rewind
  // and the request succeeds without effect.
  auto it = r.client.LookupAs<Iterator>(h);
  if (!it) r.status = kInvalidName;
  else if (!it->note) it->pos = 0;
  return true;
}

bool Kernel::OnIteratorIsValid(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  // Valid means only that the name still stands for an iterator; registry changes since its
  // creation do not count.
  auto it = r.client.LookupAs<Iterator>(h);
  if (!it) r.status = kInvalidName;
  r.out.U8(it ? 1 : 0);
  return true;
}

bool Kernel::OnConformsTo(Request& r) {
  uint32_t h = r.in.U32();
  std::string cls = r.in.Str(128);
  if (!r.in.ok()) return false;
  HandleEntry* e = r.client.Lookup(h);
  if (e == nullptr) r.status = kInvalidName;
  const std::string have = ClassOf(e);
  // The result byte is written for an unknown name too, so the reply has the same layout either
  // way.
  r.out.U8(e != nullptr && fRegistry.Conforms(have, cls) ? 1 : 0);
  return true;
}

bool Kernel::OnGetClass(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  HandleEntry* e = r.client.Lookup(h);
  if (e == nullptr) r.status = kInvalidName;
  const std::string have = ClassOf(e);
  r.out.Str(have);
  return true;
}

bool Kernel::OnGetProperty(Request& r) {
  uint32_t h = r.in.U32();
  std::string key = r.in.Str(1024);
  if (!r.in.ok()) return false;
  NodeP n = r.client.LookupNode(h);
  // A node that is gone answers as if it lacked the property, with status success. v points into
  // the node's own properties, which n keeps alive until the value is encoded.
  const Value* v = (n && n->alive) ? n->props.Find(key) : nullptr;
  if (!n) r.status = kInvalidName;
  r.out.U8(v ? 1 : 0);
  if (v) r.out.Val(*v);
  return true;
}

bool Kernel::OnGetProperties(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  // An unknown name gets no value after the status, while a node that is gone gets an empty
  // dictionary and success.
  NodeP n = r.client.LookupNode(h);
  if (!n) r.status = kInvalidName;
  else r.out.Val(n->alive ? n->props : Value::Dict());
  return true;
}

bool Kernel::OnSetProperties(Request& r) {
  uint32_t h = r.in.U32();
  Value v;
  if (!r.in.Val(v)) return false;
  // The first failing test decides the status, so a provider that is gone reports kNoDevice
  // whatever the value's kind. Only a dictionary for a live provider reaches the back-end.
  NodeP n = r.client.LookupNode(h);
  if (!n) r.status = kInvalidName;
  else if (!n->alive) r.status = kNoDevice;
  else if (!n->isProvider) r.status = kUnsupported;
  else if (v.kind != Value::Kind::kDict) r.status = kBadArgument;
  else r.status = fBackend->ReceiveMessage(n->deviceId, v);
  return true;
}

// Bit 1 of options selects parents instead of children, and bit 0 makes the walk go all the way.
// In a chain root, A, B: from root, 0 gives A and 1 gives A, B; from B, 2 gives A and 3 gives A,
// root. The starting node is not included.
bool Kernel::ChildIterator(Request& r, uint32_t h, uint32_t options) {
  NodeP n = r.client.LookupNode(h);
  if (!n) {
    r.status = kInvalidName;
    r.out.U32(0);
    return true;
  }
  auto it = std::make_shared<Iterator>();
  it->owner = &r.client;
  // A node that is gone still yields a valid iterator, only an empty one.
  if (n->alive) {
    if (options & 2u) {  // parents
      for (auto p = n->parent.lock(); p; p = (options & 1u) ? p->parent.lock() : nullptr) it->items.push_back(p);
    } else if (options & 1u) {
      Registry::Collect(n, it->items, false);
    } else {
      it->items = n->children;
    }
  }
  r.out.U32(r.client.Give(it));
  return true;
}

bool Kernel::OnChildIterator(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  return ChildIterator(r, h, 0);
}

bool Kernel::OnCreateIterator(Request& r) {
  uint32_t h = r.in.U32();
  uint32_t options = r.in.U32();
  if (!r.in.ok()) return false;
  return ChildIterator(r, h, options);
}

bool Kernel::OnGetEntryID(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  // There is no test of alive, so a node that is gone still reports its id; 0 goes with
  // kInvalidName.
  NodeP n = r.client.LookupNode(h);
  if (!n) r.status = kInvalidName;
  r.out.U64(n ? n->id : 0);
  return true;
}

// ---------------------------------------------------------------- names

bool Kernel::OnRetain(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  // The count stops at 65535: a retain at 65534 succeeds, the next one reports kUrefsOverflow and
  // leaves the count as it was.
  HandleEntry* e = r.client.Lookup(h);
  if (e == nullptr) r.status = kInvalidName;
  else if (e->refs >= 0xFFFF) r.status = kUrefsOverflow;
  else ++e->refs;
  return true;
}

bool Kernel::OnRelease(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  // With two references the first release only lowers the count and the second drops the name; e
  // is not used after DropHandle.
  HandleEntry* e = r.client.Lookup(h);
  if (e == nullptr) r.status = kInvalidName;
  else if (--e->refs == 0) DropHandle(r.client, h);
  return true;
}

bool Kernel::OnGetRefs(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  HandleEntry* e = r.client.Lookup(h);
  if (e == nullptr) r.status = kInvalidName;
  r.out.U32(e ? e->refs : 0);
  return true;
}

bool Kernel::OnDestroyName(Request& r) {
  uint32_t h = r.in.U32();
  if (!r.in.ok()) return false;
  // Drops the name at once, however many references it has, unlike OnRelease.
  if (r.client.Lookup(h) == nullptr) r.status = kInvalidName;
  else DropHandle(r.client, h);
  return true;
}

// ---------------------------------------------------------------- ports and notifications

bool Kernel::OnNotifyPortCreate(Request& r) {
  if (r.client.notifyPorts.size() >= kPortLimit ||  // each one costs the kernel a descriptor
      RefuseForAccount(r.client.uid, AccountCost::kPort, r.client.pid) != nullptr) {
    r.status = kNoResources;
    r.out.U32(0);
    return true;
  }
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0) {
    r.status = kNoMemory;
    r.out.U32(0);
    return true;
  }
  // The kernel keeps its end under the port's id. The client's end travels with the reply, and the
  // kernel's copy of it closes when the server clears the list for its next request.
  Fd mine(sv[0]), theirs(sv[1]);
  uint32_t id = r.client.nextPort++;
  r.client.notifyPorts[id] = std::move(mine);
  r.out.U32(id);
  r.replyFds.push_back(std::move(theirs));
  return true;
}

bool Kernel::OnNotifyPortDestroy(Request& r) {
  uint32_t id = r.in.U32();
  if (!r.in.ok()) return false;
  // Erasing the entry closes the kernel's end, so the client's end sees a hang-up.
  if (r.client.notifyPorts.erase(id) == 0) r.status = kInvalidName;
  return true;
}

bool Kernel::OnAddNotification(Request& r) {
  uint32_t port = r.in.U32();
  std::string type = r.in.Str(128);
  std::string cls = r.in.Str(128);
  uint32_t cookie = r.in.U32();
  if (!r.in.ok()) return false;
  const bool first = type == "IOServiceFirstMatch";
  // The port is tested before the type, so a request wrong in both reports kBadArgument.
  if (r.client.notifyPorts.count(port) == 0) r.status = kBadArgument;
  else if (!first && type != "IOServiceTerminate") r.status = kUnsupported;
  if (r.status != kSuccess) {
    r.out.U32(0);
    return true;
  }
  // A first-match iterator starts with what already matches.
  auto it = first ? MatchingIterator(r.client, cls) : std::make_shared<Iterator>();
  it->owner = &r.client;
  // The class is kept for matching later nodes. A terminate iterator starts empty, so its first
  // OnIteratorNext can already set armed, whereas a first-match one must hand out its existing
  // matches first.
  it->note = Notification{port, cookie, cls, first, false};
  r.out.U32(r.client.Give(it));
  return true;
}

// ---------------------------------------------------------------- control

bool Kernel::OnControl(Request& r) {
  uint32_t argc = r.in.U32();
  // The count is bounded before the loop, so a client cannot ask for more than 64 arguments.
  if (!r.in.ok() || argc > 64) return false;
  std::vector<std::string> args;
  for (uint32_t k = 0; k < argc; ++k) args.push_back(r.in.Str(4096));
  if (!r.in.ok()) return false;
  std::string o, e;
  // The command's own result travels as a field of the reply; r.status stays kSuccess even when
  // the command fails.
  int code = Control(args, o, e);
  r.out.S32(code);
  r.out.Str(o);
  r.out.Str(e);
  return true;
}

// Needs fBackend to be set, which KernelServer does in its constructor through SetBackend.
int Kernel::Control(const std::vector<std::string>& args, std::string& out, std::string& err) {
  return fBackend->Control(args, out, err);
}

}  // namespace orletsim
