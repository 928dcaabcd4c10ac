// First-match and termination notifications: a notification iterator
// collects the nodes of its class that appear (or go), and its port gets one
// wake-up while the client has read it empty since.
#include "Kernel.h"

#include <sys/socket.h>

namespace orletsim {

void Kernel::Notify(const NodeP& n, bool firstMatch) {
  for (Client* c : fClients) {
    for (auto& [h, e] : c->handles) {
      auto* itp = std::get_if<std::shared_ptr<Iterator>>(&e.obj);
      if (itp == nullptr || !(*itp)->note) continue;
      Iterator& it = **itp;
      Notification& note = *it.note;
      if (note.firstMatch != firstMatch || !fRegistry.Conforms(n->cls, note.cls)) continue;
      it.items.push_back(n);
      if (!note.armed) continue;
      auto port = c->notifyPorts.find(note.portId);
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

void Kernel::Publish(const NodeP& subtreeRoot) {
  std::vector<NodeP> nodes;
  Registry::Collect(subtreeRoot, nodes, true);
  for (const auto& n : nodes) Notify(n, true);
}

void Kernel::Terminate(const NodeP& subtreeRoot) {
  for (const auto& n : Registry::Detach(subtreeRoot)) Notify(n, false);
}

}  // namespace orletsim
