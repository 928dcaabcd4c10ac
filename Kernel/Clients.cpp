#include "EventLog.h"
#include "Kernel.h"

#include <algorithm>
#include <chrono>
#include <sys/resource.h>

namespace orletsim {
namespace {

const void* KeyOf(const Object& obj) {
  return std::visit([](const auto& p) -> const void* { return p.get(); }, obj);
}

}  // namespace

uint32_t Client::Give(Object obj) {
  const void* key = KeyOf(obj);
  auto it = byObject.find(key);
  if (it != byObject.end()) {
    ++handles[it->second].refs;
    return it->second;
  }
  uint32_t h;
  do {
    nextHandle += 4;
    if (nextHandle >= 0x70000000u) nextHandle = handleBase;
    h = nextHandle;
  } while (handles.count(h) != 0);
  handles[h] = HandleEntry{std::move(obj), 1};
  byObject[key] = h;
  return h;
}

HandleEntry* Client::Lookup(uint32_t h) {
  auto it = handles.find(h);
  return it == handles.end() ? nullptr : &it->second;
}

NodeP Client::LookupNode(uint32_t h) {
  HandleEntry* e = Lookup(h);
  if (e == nullptr) return nullptr;
  auto* n = std::get_if<NodeP>(&e->obj);
  return n ? *n : nullptr;
}

std::optional<Object> Client::Take(uint32_t h) {
  auto it = handles.find(h);
  if (it == handles.end()) return std::nullopt;
  Object obj = std::move(it->second.obj);
  byObject.erase(KeyOf(obj));
  handles.erase(it);
  return obj;
}

AccountUse Kernel::UseOf(uid_t uid) const {
  AccountUse use;
  for (const Client* c : fClients) {
    if (c->uid != uid) continue;
    ++use.clients;
    use.connections += c->openConnections;
    use.ports += c->notifyPorts.size();
  }
  return use;
}

size_t Kernel::DescriptorsHeld() const {
  size_t held = fDescriptorsBeforeClients;
  for (const Client* c : fClients) held += 1 + 2 * c->openConnections + c->notifyPorts.size();
  return held;
}

// Each account gets a fixed share, small enough that four accounts at their
// share leave the reserve untouched; the reserve itself is kept for accounts
// that hold little, so a service, a pane or a command can still connect and
// be answered while others sit at their limits.
const char* Kernel::RefuseForAccount(uid_t uid, AccountCost cost, int pid) {
  const AccountUse use = UseOf(uid);
  const size_t adds = cost == AccountCost::kConnection ? 2 : 1;
  rlimit files{};
  const size_t limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                           ? static_cast<size_t>(files.rlim_cur)
                           : size_t{1} << 20;
  const size_t room = limit > fDescriptorsBeforeClients + kDescriptorReserve
                          ? limit - fDescriptorsBeforeClients - kDescriptorReserve
                          : 0;
  const size_t share = std::min(kClientsPerAccount + 2 * kConnectionsPerAccount + kPortsPerAccount, room / 4);
  const size_t held = DescriptorsHeld();
  const size_t keep = use.Descriptors() < kSmallAccount ? kOwnWorkReserve : kDescriptorReserve;
  const char* why = nullptr;
  if (cost == AccountCost::kClient && use.clients >= kClientsPerAccount) why = "the account has too many clients";
  else if (cost == AccountCost::kConnection && use.connections >= kConnectionsPerAccount)
    why = "the account has too many connections";
  else if (cost == AccountCost::kPort && use.ports >= kPortsPerAccount) why = "the account has too many ports";
  else if (use.Descriptors() + adds > std::max(share, kSmallAccount)) why = "the account holds its share of descriptors";
  else if (held + adds + keep > limit) why = "the kernel keeps its last descriptors for others";
  if (why == nullptr) return nullptr;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  auto [last, fresh] = fLastRefusalLogged.try_emplace(uid, now);
  if (fresh || last->second != now) {
    last->second = now;
    Log("account %d: %s refused (client %d): %s (%zu clients, %zu connections, %zu ports)",
        static_cast<int>(uid), cost == AccountCost::kClient ? "client" : cost == AccountCost::kConnection ? "connection" : "port",
        pid, why, use.clients, use.connections, use.ports);
  }
  return why;
}

void Kernel::AddClient(Client* c) {
  c->handleBase = fHandleBase;
  c->nextHandle = fHandleBase;
  fClients.push_back(c);
}

void Kernel::RemoveClient(Client* c) {
  ClientGone(*c);
  fClients.erase(std::remove(fClients.begin(), fClients.end(), c), fClients.end());
}

std::vector<Kernel::Holder> Kernel::HoldersOf(const Node& n) const {
  std::vector<Holder> out;
  for (const Client* c : fClients) {
    auto h = c->byObject.find(&n);
    if (h != c->byObject.end()) out.push_back({c->pid, h->second, c->handles.at(h->second).refs});
  }
  return out;
}

void Kernel::DropHandle(Client& c, uint32_t h) {
  std::optional<Object> obj = c.Take(h);
  if (!obj) return;
  if (auto* conn = std::get_if<std::shared_ptr<Connection>>(&*obj)) CloseConnection(**conn);
  fDropped.push_back(std::move(*obj));  // its destruction waits for the reply
}

void Kernel::ClientGone(Client& c) {
  for (auto& [h, e] : c.handles)
    if (auto* conn = std::get_if<std::shared_ptr<Connection>>(&e.obj)) CloseConnection(**conn);
  for (auto& [id, s] : c.plugins) {
    auto links = fLinks.find(s->deviceId);
    if (links != fLinks.end() && links->second.usbHolder.lock() == s) links->second.usbHolder.reset();
  }
  c.handles.clear();
  c.byObject.clear();
  c.plugins.clear();
  c.notifyPorts.clear();
}

}  // namespace orletsim
