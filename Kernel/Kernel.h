// The kernel server: the state every part works on, and the parts' entry
// points. Each part has its own file:
//   Registry.cpp               the tree of nodes and the class chain
//   MatchingNotifications.cpp  first-match and termination notifications
//   Clients.cpp                clients and the names they hold
//   Requests.cpp               the table of request handlers by opcode, and
//                              the registry's, names' and ports' requests
//   UserClients.cpp            user-client connections and their data queues
//   PlugInSessions.cpp         the USB device plug-in's sessions
// What the devices' drivers answer is the back-end's (DeviceBackend.h).
//
// Threading: single-threaded. Everything runs on the server's loop.
#pragma once

#include "Clients.h"
#include "Connection.h"
#include "DeviceBackend.h"
#include "KernelWire.h"
#include "Registry.h"
#include "Results.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orletsim {

using kernelwire::Fd;

// One request being answered: its decoder, the reply's fields (written after
// the status) and the descriptors going each way.
struct Request {
  Client& client;
  kernelwire::Decoder& in;
  std::vector<Fd>& fds;
  kernelwire::Encoder& out;
  std::vector<Fd>& replyFds;
  int32_t status = kSuccess;
};

class Kernel {
 public:
  Kernel();
  ~Kernel();
  // The back-end that owns the devices; set once, before the first request.
  void SetBackend(DeviceBackend* backend) { fBackend = backend; }
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // Handles one request body from client; the reply goes to reply (and
  // descriptors to replyFds). Returns false when the frame is malformed.
  bool Handle(Client& client, std::string_view body, std::vector<Fd>& fds, kernelwire::Encoder& reply,
              std::vector<Fd>& replyFds);
  // Work that can wait until the request has been answered: objects the
  // requests let go of are destroyed (unmapping a queue is slow), and a data
  // queue is made ready for the next IOServiceOpen. The server calls it when
  // its loop is idle; without it the kernel behaves the same, only slower.
  void AfterReply();
  // Whether AfterReply has anything to do.
  bool HasDeferredWork() const { return !fDropped.empty() || !fSpareQueue.mapping; }

  // The descriptors the process holds before its first client. The account
  // limits share out what RLIMIT_NOFILE leaves beyond them; the limit is read
  // at each check, so lowering it on a running kernel (prlimit) takes effect.
  void SetDescriptorsBeforeClients(size_t alreadyOpen) { fDescriptorsBeforeClients = alreadyOpen; }
  // Null when an account may take on what cost adds, else why not (also
  // written to the event log, at most once a second per account). A client
  // not yet added (a socket just accepted) is asked about by its uid.
  const char* RefuseForAccount(uid_t uid, AccountCost cost, int pid);
  void AddClient(Client* c);
  // Drops every object of the client; the caller then closes it.
  void RemoveClient(Client* c);

  // Control commands, answered by the back-end. Returns the exit status;
  // output in out/err.
  int Control(const std::vector<std::string>& args, std::string& out, std::string& err);

  // ---- for the back-end: the registry and what clients hold of a device
  Registry& registry() { return fRegistry; }
  // Announces a subtree that has just joined the tree (first-match
  // notifications), or takes one out and announces its end.
  void Publish(const NodeP& subtreeRoot);
  void Terminate(const NodeP& subtreeRoot);
  // Open connections to the device's provider, oldest first.
  std::vector<std::shared_ptr<Connection>> ConnectionsOf(uint32_t deviceId) const;
  // Adds an entry to a connection's queue and wakes its reader; an entry
  // that does not fit is dropped and logged.
  void PostEntry(Connection& c, const std::string& bytes);
  // Every open connection of the device gets an entry that ends its
  // listener; its port closes and its calls answer kIOReturnNoDevice.
  void EndListeners(uint32_t deviceId);
  // The device's node goes: EndListeners, and a session holding the device
  // open keeps its state while the device's next node is free for anyone.
  void DeviceNodeGone(uint32_t deviceId);
  bool UsbOpen(uint32_t deviceId) const;
  // Who holds a name for the node: {pid, handle, references}.
  struct Holder {
    int pid;
    uint32_t handle;
    uint32_t refs;
  };
  std::vector<Holder> HoldersOf(const Node& n) const;

 private:
  // A request handler returns false when the request is malformed; its
  // result code goes to r.status.
  using RequestHandler = bool (Kernel::*)(Request& r);
  struct RequestKind {
    RequestHandler handler = nullptr;
    size_t fds = 0;  // descriptors the request carries
  };
  static const std::array<RequestKind, static_cast<size_t>(kernelwire::Op::kOpLimit)>& RequestTable();

  // Requests.cpp: registry, names, ports, notifications, control.
  bool OnPing(Request& r);
  bool OnGetMatching(Request& r);
  bool OnIteratorNext(Request& r);
  bool OnIteratorReset(Request& r);
  bool OnIteratorIsValid(Request& r);
  bool OnRetain(Request& r);
  bool OnRelease(Request& r);
  bool OnGetRefs(Request& r);
  bool OnDestroyName(Request& r);
  bool OnConformsTo(Request& r);
  bool OnGetClass(Request& r);
  bool OnGetProperty(Request& r);
  bool OnGetProperties(Request& r);
  bool OnSetProperties(Request& r);
  bool OnChildIterator(Request& r);
  bool OnCreateIterator(Request& r);
  bool OnGetEntryID(Request& r);
  bool OnNotifyPortCreate(Request& r);
  bool OnNotifyPortDestroy(Request& r);
  bool OnAddNotification(Request& r);
  bool OnControl(Request& r);
  // UserClients.cpp: the user client's requests.
  bool OnServiceOpen(Request& r);
  bool OnServiceClose(Request& r);
  bool OnCallMethod(Request& r);
  bool OnSetNotificationPort(Request& r);
  bool OnMapMemory(Request& r);
  bool OnUnmapMemory(Request& r);
  // PlugInSessions.cpp: the plug-in's requests.
  bool OnPlugInCreate(Request& r);
  bool OnPlugInDestroy(Request& r);
  bool OnUsbOpen(Request& r);
  bool OnUsbClose(Request& r);
  bool OnUsbReEnumerate(Request& r);
  bool OnUsbGetInfo(Request& r);

  // PlugInSessions.cpp helper: the session a request names (null when
  // unknown) and whether the session's node is still in the registry.
  struct SessionRef {
    std::shared_ptr<PlugInSession> session;
    bool nodeAlive = false;
  };
  SessionRef FindSession(Client& c, uint32_t id);

  // Requests.cpp helpers
  bool ChildIterator(Request& r, uint32_t h, uint32_t options);
  std::shared_ptr<Iterator> MatchingIterator(Client& c, const std::string& cls);

  // MatchingNotifications.cpp
  void Notify(const NodeP& n, bool firstMatch);

  // Clients.cpp
  AccountUse UseOf(uid_t uid) const;
  size_t DescriptorsHeld() const;
  void DropHandle(Client& c, uint32_t h);
  void ClientGone(Client& c);

  // UserClients.cpp
  void CloseConnection(Connection& conn);
  bool MakeQueue(QueueMemory& q, size_t total);
  void PrepareSpareQueue();

  // What the kernel keeps of each device for the server's own requests.
  struct DeviceLinks {
    std::vector<std::weak_ptr<Connection>> connections;
    std::weak_ptr<PlugInSession> usbHolder;
  };

  DeviceBackend* fBackend = nullptr;
  std::map<uint32_t, DeviceLinks> fLinks;
  Registry fRegistry;
  QueueMemory fSpareQueue;       // a data queue of the normal size made ahead of need
  std::vector<Object> fDropped;  // destroyed by AfterReply
  uint32_t fHandleBase;
  std::vector<Client*> fClients;
  size_t fDescriptorsBeforeClients = 0;
  std::map<uid_t, int64_t> fLastRefusalLogged;  // steady-clock seconds, per account
};

}  // namespace orletsim
