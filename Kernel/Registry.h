// The I/O Registry: a tree of nodes under the platform expert, each with its
// class and properties, and the class chain that says which class conforms
// to which. Matching notifications, which need the clients, live with the
// kernel (MatchingNotifications.cpp).
#pragma once

#include "KernelWire.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orletsim {

using kernelwire::Value;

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

class Registry {
 public:
  Registry();

  const NodeP& root() const { return fRoot; }
  // A node of class cls with its "IOClass", not yet in the tree.
  NodeP NewNode(const std::string& cls, uint32_t deviceId);
  static void AddChild(const NodeP& parent, const NodeP& child);
  bool Conforms(const std::string& cls, const std::string& wanted) const;
  // The class and its superclasses, nearest first: what Conforms walks.
  std::vector<std::string> Ancestry(const std::string& cls) const;
  // n's subtree in depth-first order (n itself first when includeSelf).
  static void Collect(const NodeP& n, std::vector<NodeP>& out, bool includeSelf);
  // The first child of parent whose class is cls, null for none.
  static NodeP FindChild(const NodeP& parent, std::string_view cls);
  // Takes the subtree out of the tree and marks every node of it gone;
  // returns them in depth-first order, for the termination notifications.
  static std::vector<NodeP> Detach(const NodeP& subtreeRoot);

 private:
  std::map<std::string, std::string> fSuper;
  NodeP fRoot;
  uint64_t fNextEntryId = 0x100000100;
};

}  // namespace orletsim
