#include "Kernel.h"

#include <algorithm>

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
