/*
 * Keeps the tree of nodes and a map from each class to its superclass. Parents own their children,
 * and nodes are made unattached, then joined by AddChild. Class questions are answered by walking
 * the map upwards, while Detach takes a whole subtree out and hands its nodes back to the caller.
 */
#include "Registry.h"

#include <algorithm>

namespace orletsim {

Registry::Registry() {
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
  fRoot = NewNode("IOPlatformExpertDevice", 0);
}

NodeP Registry::NewNode(const std::string& cls, uint32_t deviceId) {
  // Not make_shared: a device remembers its nodes by weak_ptr for good, and
  // a node made together with its count would stay allocated with it.
  NodeP n(new Node);
  n->props.dict.reserve(deviceId != 0 && cls == "IOUSBDevice" ? 5 : 2);
  // Entry ids only count up, so a node made for a returning device gets a new one.
  n->id = fNextEntryId++;
  n->cls = cls;
  n->deviceId = deviceId;
  n->props.Set("IOClass", Value::String(cls));
  return n;
}

void Registry::AddChild(const NodeP& parent, const NodeP& child) {
  child->parent = parent;
  parent->children.push_back(child);
}

// A class conforms to itself, even one missing from the map. CorvaneUsbOrletAudioEngine reaches
// IOService in two steps, through IOAudioEngine. The guard ends the walk should the map ever hold
// a cycle.
bool Registry::Conforms(const std::string& cls, const std::string& wanted) const {
  const std::string* c = &cls;  // walks the class chain without copying names
  for (int guard = 0; guard < 64; ++guard) {
    if (*c == wanted) return true;
    auto it = fSuper.find(*c);
    if (it == fSuper.end()) return false;
    c = &it->second;
  }
  return false;
}

std::vector<std::string> Registry::Ancestry(const std::string& cls) const {
  std::vector<std::string> chain{cls};
  for (int guard = 0; guard < 64; ++guard) {
    auto it = fSuper.find(chain.back());
    if (it == fSuper.end()) break;
    chain.push_back(it->second);
  }
  return chain;
}

// Parents come before their children, and siblings keep the order they were added in.
void Registry::Collect(const NodeP& n, std::vector<NodeP>& out, bool includeSelf) {
  if (includeSelf) out.push_back(n);
  for (const auto& c : n->children) Collect(c, out, true);
}

NodeP Registry::FindChild(const NodeP& parent, std::string_view cls) {
  for (const auto& c : parent->children)
    if (c->cls == cls) return c;
  return nullptr;
}

std::vector<NodeP> Registry::Detach(const NodeP& subtreeRoot) {
  std::vector<NodeP> nodes;
  // Collected before the links are cut: the vector's references keep the nodes alive once their
  // parents let go of them.
  Collect(subtreeRoot, nodes, true);
  if (auto p = subtreeRoot->parent.lock()) {
    auto& ch = p->children;
    ch.erase(std::remove(ch.begin(), ch.end(), subtreeRoot), ch.end());
  }
  for (auto& n : nodes) {
    // Clients may still hold these nodes, and this flag is how requests such as OnPlugInCreate
    // learn that the device is gone. Class and properties stay, so Notify can still match the
    // class.
    n->alive = false;
    n->children.clear();
    n->parent.reset();
  }
  return nodes;
}

}  // namespace orletsim
