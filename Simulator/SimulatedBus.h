// orletsim's device back-end: the simulated USB bus with its devices, the
// Corvane driver (and the generic driver that may claim a device instead),
// and the control commands people and tests drive it with. Each part has its
// own file:
//   UsbBus.cpp           plugging, the device node, re-enumeration
//   CorvaneDriver.cpp    the drivers' nodes and the user client's methods
//   UsbPlugIn.cpp        holds and faults of the USB device plug-in
//   ControlCommands.cpp  `orletsim plug`, `show`, `fault`, ...
//   Json.cpp             the JSON the control commands print
//
// Threading: single-threaded, on the kernel server's loop.
#pragma once

#include "Device.h"
#include "DeviceBackend.h"
#include "Kernel.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace orletsim {

class SimulatedBus : public DeviceBackend {
 public:
  SimulatedBus() = default;
  SimulatedBus(const SimulatedBus&) = delete;
  SimulatedBus& operator=(const SimulatedBus&) = delete;

  bool Start(Kernel& kernel, EventSources& events, std::string& err) override;
  int32_t CallMethod(const MethodCall& call, std::vector<uint64_t>& out, std::string& structOut) override;
  size_t QueueBytes(uint32_t deviceId) override;
  int32_t ReceiveMessage(uint32_t deviceId, const kernelwire::Value& message) override;
  int32_t MayOpenUsb(uint32_t deviceId) override;
  void UsbOpened(uint32_t deviceId, int pid) override;
  int32_t ReEnumerate(uint32_t deviceId, const Client& caller) override;
  int32_t PlugInDestroyed(uint32_t deviceId, int32_t status) override;
  int Control(const std::vector<std::string>& args, std::string& out, std::string& err) override;

  // The control commands: name, arity, usage and handler (ControlCommands.cpp).
  using CommandHandler = int (SimulatedBus::*)(const std::vector<std::string>& args, std::string& out,
                                                std::string& err);
  struct Command {
    const char* name;
    size_t minArgs, maxArgs;  // counting the command's name
    const char* usage;
    CommandHandler handler;
  };
  static const std::vector<Command>& Commands();

 private:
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

  int CmdPlug(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdUnplug(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdList(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdShow(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdSetLevel(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdStream(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdPost(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdHold(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdFault(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdHelp(const std::vector<std::string>& args, std::string& out, std::string& err);
  Device* FindDevice(const std::string& idText, std::string& err);

  // Json.cpp
  std::string DeviceJson(const Device& d) const;

  Kernel* fKernel = nullptr;
  uint32_t fNextDevice = 1;
  std::map<uint32_t, Device> fDevices;
  std::deque<uint32_t> fUnplugged;  // unplugged devices kept for `show`, oldest first
};

}  // namespace orletsim
