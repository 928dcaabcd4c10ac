// A client of the kernel (one connection to its socket) and the names it
// holds: registry objects, iterators and user-client connections counted per
// client, its notification ports and its plug-in sessions.
#pragma once

#include "Connection.h"
#include "KernelWire.h"
#include "Registry.h"
#include "PlugInSession.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace orletsim {

// What one client may hold: each port and each connection costs the kernel a
// descriptor (a connection also a data queue), so one client cannot exhaust
// what every other client needs.
inline constexpr size_t kPortLimit = 256;
inline constexpr size_t kConnectionLimit = 64;

// What one account (the uid behind a socket, SO_PEERCRED) may hold over all
// of its clients: without these, one account could open client after client
// until the kernel has no descriptor left to accept or answer anyone else.
inline constexpr size_t kClientsPerAccount = 64;
inline constexpr size_t kConnectionsPerAccount = 128;
inline constexpr size_t kPortsPerAccount = 512;
// What the kernel keeps of its descriptors for accounts that hold little (a
// service, a pane, a command) and for its own work (a spare queue, the ends
// of a new port, a queue descriptor on its way to a client).
inline constexpr size_t kDescriptorReserve = 64;
inline constexpr size_t kOwnWorkReserve = 8;
// An account that holds fewer descriptors than this may use the reserve.
inline constexpr size_t kSmallAccount = 16;

// What an account holds, counted in the descriptors it costs the kernel.
struct AccountUse {
  size_t clients = 0;
  size_t connections = 0;  // each a data queue and a notification port
  size_t ports = 0;
  size_t Descriptors() const { return clients + 2 * connections + ports; }
};

// What a request would add to its account.
enum class AccountCost { kClient, kConnection, kPort };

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

using Object = std::variant<NodeP, std::shared_ptr<Iterator>, std::shared_ptr<Connection>>;

struct HandleEntry {
  Object obj;
  uint32_t refs = 0;
};

struct Client {
  kernelwire::Fd fd;  // the client's connection; owned here
  int pid = 0;
  uid_t uid = static_cast<uid_t>(-1);  // the account, from SO_PEERCRED; -1 when unknown
  std::map<uint32_t, HandleEntry> handles;
  std::map<const void*, uint32_t> byObject;
  uint32_t handleBase = 0;  // set by the kernel when the client arrives
  uint32_t nextHandle = 0;
  std::map<uint32_t, kernelwire::Fd> notifyPorts;
  uint32_t nextPort = 1;
  std::map<uint32_t, std::shared_ptr<PlugInSession>> plugins;
  uint32_t nextPlugIn = 1;
  size_t openConnections = 0;  // user-client connections not closed yet

  // A name for obj: the one it already has (one more reference), or a new one.
  uint32_t Give(Object obj);
  HandleEntry* Lookup(uint32_t h);
  NodeP LookupNode(uint32_t h);
  template <typename T>
  std::shared_ptr<T> LookupAs(uint32_t h) {
    HandleEntry* e = Lookup(h);
    auto* p = e ? std::get_if<std::shared_ptr<T>>(&e->obj) : nullptr;
    return p ? *p : nullptr;
  }
  // Forgets the name and gives back what it named (nothing for an unknown name).
  std::optional<Object> Take(uint32_t h);
};

}  // namespace orletsim
