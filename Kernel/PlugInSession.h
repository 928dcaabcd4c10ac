// The USB device plug-in: a client's session on an IOUSBDevice node
// (USBDeviceOpen, Close, ReEnumerate, GetInfo). Its requests are in PlugInSessions.cpp.
#pragma once

#include <cstdint>
#include <memory>

namespace orletsim {

struct Client;
struct Node;

struct PlugInSession {
  uint32_t deviceId = 0;
  std::weak_ptr<Node> node;
  Client* owner = nullptr;
  bool open = false;
  // The device's identity as its node said when the session was made.
  uint32_t vendor = 0, product = 0, location = 0;
};

}  // namespace orletsim
