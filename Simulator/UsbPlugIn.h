// The USB device plug-in: a client's session on an IOUSBDevice node
// (USBDeviceOpen, Close, ReEnumerate, GetInfo). Its requests are in UsbPlugIn.cpp.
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
};

}  // namespace orletsim
