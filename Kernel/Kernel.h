// The simulated kernel: the state every part works on, and the parts' entry
// points. Each part has its own file:
//   Registry.cpp               the tree of nodes and the class chain
//   MatchingNotifications.cpp  first-match and termination notifications
//   Clients.cpp                clients and the names they hold
//   Requests.cpp               the table of request handlers by opcode, and
//                              the registry's, names' and ports' requests
//   UsbBus.cpp                 plugging, the device node, re-enumeration
//   CorvaneDriver.cpp          the Corvane driver, its user client and queues
//   UsbPlugIn.cpp              the USB device plug-in's sessions
//   ControlCommands.cpp        `orletsim plug`, `show`, `fault`, ...
//   Json.cpp                   the JSON the control commands print
//
// Threading: single-threaded. Everything runs on the server's loop.
#pragma once

#include "Clients.h"
#include "CorvaneDriver.h"
#include "Device.h"
#include "KernelWire.h"
#include "Registry.h"
#include "Results.h"

#include <array>
#include <cstdint>
#include <deque>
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

  void AddClient(Client* c);
  // Drops every object of the client; the caller then closes it.
  void RemoveClient(Client* c);

  // Control commands. Returns the exit status; output in out/err.
  int Control(const std::vector<std::string>& args, std::string& out, std::string& err);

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
  // CorvaneDriver.cpp: the user client's requests.
  bool OnServiceOpen(Request& r);
  bool OnServiceClose(Request& r);
  bool OnCallMethod(Request& r);
  bool OnSetNotificationPort(Request& r);
  bool OnMapMemory(Request& r);
  bool OnUnmapMemory(Request& r);
  // UsbPlugIn.cpp: the plug-in's requests.
  bool OnPlugInCreate(Request& r);
  bool OnPlugInDestroy(Request& r);
  bool OnUsbOpen(Request& r);
  bool OnUsbClose(Request& r);
  bool OnUsbReEnumerate(Request& r);
  bool OnUsbGetInfo(Request& r);

  // UsbPlugIn.cpp helper: the session a request names (null when unknown),
  // its device and whether the session's node is still in the registry.
  struct SessionRef {
    std::shared_ptr<PlugInSession> session;
    Device* device = nullptr;
    bool nodeAlive = false;
  };
  SessionRef FindSession(Client& c, uint32_t id);

  // Requests.cpp helpers
  bool ChildIterator(Request& r, uint32_t h, uint32_t options);
  std::shared_ptr<Iterator> MatchingIterator(Client& c, const std::string& cls);

  // MatchingNotifications.cpp
  void Publish(const NodeP& subtreeRoot);
  void Terminate(const NodeP& subtreeRoot);
  void Notify(const NodeP& n, bool firstMatch);

  // Clients.cpp
  void DropHandle(Client& c, uint32_t h);
  void ClientGone(Client& c);

  // UsbBus.cpp
  Device& Plug(const PlugOptions& options);
  void Unplug(Device& d);
  // A node of the device's own (in its list of nodes), not yet in the tree.
  NodeP NewDeviceNode(const std::string& cls, Device& d);
  // Builds the device's IOUSBDevice node with its identity, lets its driver
  // attach and announces it: the one way a device's node comes to be.
  void AnnounceNode(Device& d);
  void DropNode(Device& d);
  void Reenumerate(Device& d);
  Device* DeviceOf(uint32_t deviceId);

  // CorvaneDriver.cpp
  void AttachDriver(Device& d);
  void AttachProvider(Device& d, const NodeP& iface);
  void RestoreProvider(Device& d);
  void RemoveProvider(Device& d);
  void PostEntry(Connection& c, const std::string& bytes);
  void EndListeners(Device& d);
  void CloseConnection(Connection& conn);
  bool MakeQueue(QueueMemory& q, size_t total);
  void PrepareSpareQueue();
  int32_t CallMethod(Client& client, Connection& conn, uint32_t selector, int form,
                     const std::vector<uint64_t>& in, const std::string& structIn, uint32_t outCap,
                     uint32_t structCap, std::vector<uint64_t>& out, std::string& structOut);

  // ControlCommands.cpp
  Device* FindDevice(const std::string& idText, std::string& err);
  int Fault(Device& d, const std::vector<std::string>& args, std::string& err);
  int Post(Device& d, const std::vector<std::string>& args, std::string& out, std::string& err);

  // Json.cpp
  std::string DeviceJson(const Device& d) const;

  Registry fRegistry;
  QueueMemory fSpareQueue;       // a data queue of the normal size made ahead of need
  std::vector<Object> fDropped;  // destroyed by AfterReply
  uint32_t fNextDevice = 1;
  uint32_t fHandleBase;
  std::map<uint32_t, Device> fDevices;
  std::deque<uint32_t> fUnplugged;  // unplugged devices kept for `show`, oldest first
  std::vector<Client*> fClients;
};

}  // namespace orletsim
