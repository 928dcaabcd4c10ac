// One kernel server, two device back-ends: the server (Kernel) owns the
// registry, the clients and their names, matching notifications, user-client
// connections with their data queues and the USB plug-in's sessions; a
// back-end owns the devices and says what their drivers answer. `orletsim`
// plugs a simulated bus and driver in, `orlethost` the machine's udev, sysfs
// and ALSA.
//
// Threading: everything runs on the server's loop thread.
#pragma once

#include "KernelWire.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orletsim {

struct Client;
struct Connection;
class Kernel;

// Descriptors a back-end wants the server's loop to watch (a udev monitor,
// a sound card's control events).
class EventSources {
 public:
  virtual ~EventSources() = default;
  // onReadable runs on the loop when fd is readable; false when it cannot be watched.
  virtual bool Watch(int fd, std::function<void()> onReadable) = 0;
  virtual void Unwatch(int fd) = 0;
};

// One user-client method call on a connection.
struct MethodCall {
  Client& client;
  Connection& conn;
  uint32_t selector;
  int form;  // 32 or 64: the caller's call form
  const std::vector<uint64_t>& in;
  const std::string& structIn;
  uint32_t outCap;     // scalars the caller takes back
  uint32_t structCap;  // bytes of structure the caller takes back
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;

  // Called once, before the first request: the back-end announces what is
  // already there through kernel (which outlives it in use) and watches for
  // changes through events.
  virtual bool Start(Kernel& kernel, EventSources& events, std::string& err) = 0;

  // The user client. The server has checked the connection's handle; the
  // back-end checks its state (closed, device gone) and answers.
  virtual int32_t CallMethod(const MethodCall& call, std::vector<uint64_t>& out, std::string& structOut) = 0;
  // Bytes of the data queue a new connection to the device gets.
  virtual size_t QueueBytes(uint32_t deviceId) = 0;
  // A configuration message (IORegistryEntrySetCFProperties on the provider).
  virtual int32_t ReceiveMessage(uint32_t deviceId, const kernelwire::Value& message) = 0;

  // The USB device plug-in. Whether the device may be opened now (another
  // holder outside the kernel's sessions answers kIOReturnExclusiveAccess).
  virtual int32_t MayOpenUsb(uint32_t deviceId) = 0;
  virtual void UsbOpened(uint32_t deviceId, int pid) = 0;
  // The caller is the client asking (its pid and user, for the back-end's
  // log and its rights).
  virtual int32_t ReEnumerate(uint32_t deviceId, const Client& caller) = 0;
  // The result of tearing a plug-in session down (status: the kernel's own).
  virtual int32_t PlugInDestroyed(uint32_t deviceId, int32_t status) = 0;

  // Control commands: returns the exit status, output in out and err.
  virtual int Control(const std::vector<std::string>& args, std::string& out, std::string& err) = 0;
};

}  // namespace orletsim
