// The simulated kernel: I/O Registry, USB bus, the Corvane driver and its user
// client, the USB device plug-in sessions, and the control commands.
//
// Threading: single-threaded. Everything runs on the server's poll loop.
#pragma once

#include "KernelWire.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orletsim {

// Message value of the Corvane driver's method 6 (SendMessage) that makes the
// driver post a type 1 entry to the caller's data queue, so a client can end
// its own listener: 'ORL' 0x01.
inline constexpr uint32_t kMessageEndListeners = 0x4F524C01;

using kernelwire::Fd;
using kernelwire::Value;

enum class Driver { kPrimary, kOther, kNone };

struct Node {
  uint64_t id = 0;
  std::string cls;
  Value props = Value::Dict();
  std::weak_ptr<Node> parent;
  std::vector<std::shared_ptr<Node>> children;
  bool alive = true;
  uint32_t deviceId = 0;      // the physical device this node belongs to, 0 for none
  bool isProvider = false;    // the Corvane user-client provider
  bool isUsbDevice = false;
};
using NodeP = std::shared_ptr<Node>;

struct Client;

struct Notification {
  uint32_t portId = 0;
  uint32_t cookie = 0;
  std::string cls;
  bool firstMatch = true;  // otherwise termination
  bool armed = false;
};

struct Iterator {
  std::vector<NodeP> items;
  size_t pos = 0;
  std::optional<Notification> note;
  Client* owner = nullptr;
};

struct Connection {
  uint32_t deviceId = 0;
  std::weak_ptr<Node> provider;
  Client* owner = nullptr;
  bool alive = true;   // false once the device's node went away
  bool closed = false;
  bool opened = false; // driver method Open called
  Fd memfd;            // the data queue, made when the connection opens
  void* mem = nullptr;
  size_t memSize = 0;
  uint32_t clientMappings = 0;  // how many times the client has it mapped now
  Fd notify;
  ~Connection();
};

struct PlugInSession {
  uint32_t deviceId = 0;
  std::weak_ptr<Node> node;
  Client* owner = nullptr;
  bool open = false;
};

using Object = std::variant<NodeP, std::shared_ptr<Iterator>, std::shared_ptr<Connection>>;

struct HandleEntry {
  Object obj;
  uint32_t refs = 0;
};

struct Client {
  int fd = -1;
  int pid = 0;
  std::map<uint32_t, HandleEntry> handles;
  std::map<const void*, uint32_t> byObject;
  uint32_t nextHandle = 0;
  std::map<uint32_t, Fd> notifyPorts;
  uint32_t nextPort = 1;
  std::map<uint32_t, std::shared_ptr<PlugInSession>> plugins;
  uint32_t nextPlugIn = 1;
  size_t openConnections = 0;  // user-client connections not closed yet
};

struct CallRecord {
  uint32_t method = 0;
  int form = 64;
  std::vector<uint64_t> scalars;
  size_t structIn = 0;
  int32_t result = 0;
  int pid = 0;
};

struct Faults {
  bool refuseOpen = false;
  uint32_t shortQueue = 0;  // total mapped bytes, 0 = normal
  bool noProvider = false;
  std::optional<int32_t> reenumerateFails;
  std::optional<int32_t> destroyPlugInFails;
  bool vanishAfterOpen = false;
  bool dieOnCall = false;
  bool ignoreEndListeners = false;  // a driver with only the contract's methods
};

struct Device {
  uint32_t id = 0;
  uint32_t vendor = 0, product = 0, firmware = 0, location = 0;
  Driver driver = Driver::kPrimary;
  Driver afterReenumerate = Driver::kPrimary;
  std::string nodeDriverType;  // "CorvaneDriverType" on the device's own node, empty for none
  bool interfaceFirst = false; // the Corvane driver attaches its interface before its audio device
  int16_t levels[3] = {0, 0, -656};
  uint32_t sampleRate = 0;
  uint32_t reenumerations = 0;
  bool present = true;
  NodeP node;                            // the current node, null while none
  std::vector<std::weak_ptr<Node>> nodes;  // every node ever made for it
  std::chrono::steady_clock::time_point holdUntil{};
  std::weak_ptr<PlugInSession> usbHolder;
  Faults faults;
  std::vector<std::weak_ptr<Connection>> connections;
  std::vector<Value> messages;              // configuration dictionaries
  std::vector<uint32_t> driverMessages;     // method 6 values
  std::vector<std::string> records;         // SetData records, as JSON
  std::deque<CallRecord> calls;
  std::map<uint32_t, std::string> dataByIndex;  // 72-byte records stored by SetData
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
  void ClientGone(Client& client);
  // Work that can wait until the request has been answered: objects the
  // request let go of are destroyed (unmapping a queue is slow), and a data
  // queue is made ready for the next IOServiceOpen. The server calls it after
  // each reply; without it the kernel behaves the same, only slower.
  void AfterReply();

  // Control commands. Returns the exit status; output in out/err.
  int Control(const std::vector<std::string>& args, std::string& out, std::string& err);

 private:
  // registry
  NodeP NewNode(const std::string& cls, uint32_t deviceId);
  void AddChild(const NodeP& parent, const NodeP& child);
  bool Conforms(const std::string& cls, const std::string& wanted) const;
  void Publish(const NodeP& subtreeRoot);
  void Terminate(const NodeP& subtreeRoot);
  void Collect(const NodeP& n, std::vector<NodeP>& out, bool includeSelf);
  void Notify(const NodeP& n, bool firstMatch);
  void AttachDriver(Device& d);
  // A new IOUSBDevice node for the device, with its identity properties, in the registry.
  void MakeDeviceNode(Device& d);
  void DropNode(Device& d);
  void Reenumerate(Device& d);
  void PostEntry(Connection& c, const std::string& bytes);
  bool MakeQueue(Connection& c, size_t total);
  static bool NotifyAlive(const Connection& c);
  void EndListeners(Device& d);

  // handles
  uint32_t Give(Client& c, Object obj);
  HandleEntry* Lookup(Client& c, uint32_t h);
  NodeP LookupNode(Client& c, uint32_t h);
  void DropHandle(Client& c, uint32_t h);
  void CloseConnection(Connection& conn);

  int32_t CallMethod(Client& client, Connection& conn, uint32_t selector, int form,
                     const std::vector<uint64_t>& in, const std::string& structIn, uint32_t outCap,
                     uint32_t structCap, std::vector<uint64_t>& out, std::string& structOut);

  Device* FindDevice(const std::string& idText, std::string& err);
  std::string DeviceJson(const Device& d) const;

  // A data queue of the normal size made ahead of need (AfterReply).
  struct QueueMemory {
    Fd memfd;
    void* mem = nullptr;
    size_t size = 0;
  };
  static bool NewQueueMemory(size_t total, QueueMemory& out);
  QueueMemory fSpareQueue;
  std::vector<Object> fDropped;  // destroyed by AfterReply

  std::map<std::string, std::string> fSuper;
  NodeP fRoot;
  uint64_t fNextEntryId = 0x100000100;
  uint32_t fNextDevice = 1;
  uint32_t fHandleBase;
  std::map<uint32_t, Device> fDevices;
  std::deque<uint32_t> fUnplugged;  // unplugged devices kept for `show`, oldest first
  std::vector<Client*> fClients;

 public:
  void AddClient(Client* c);
  void RemoveClient(Client* c);
};

// The event log on standard error is on by default. Events are kept until
// FlushKernelLog writes them, one write(2) per line, in order; the server
// calls it after each reply and before anything else it writes to stderr.
void SetKernelLogging(bool on);
void FlushKernelLog();

// The usage text of every command, for `orletsim help` and usage errors.
const char* UsageText();

// Parses "12", "0x2F1D"; false on junk or overflow.
bool ParseNumber(const std::string& text, int64_t& out);

}  // namespace orletsim
