// orlethost's device back-end: the machine's USB devices from udev, each an
// IOUSBDevice node with its interfaces; a device that a profile describes,
// whose audio interfaces the kernel's USB audio driver ("snd-usb-audio") has
// bound and whose ALSA card exists, gets the Corvane driver's nodes, with the
// user client on the card's mixer controls. Re-enumeration goes through the
// device's sysfs "authorized" attribute, so departure and arrival come from
// udev as from a cable.
//
// Threading: single-threaded, on the kernel server's loop.
#pragma once

#include "DeviceBackend.h"
#include "Kernel.h"
#include "Profile.h"
#include "SoundCard.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;
struct udev_device;

namespace orlethost {

using orletsim::NodeP;

struct HostOptions {
  std::vector<std::string> profileFolders;
  std::string asoundRoot = "/proc/asound";
};

// What udev says of one USB device, and what the registry shows of it.
struct HostDevice {
  enum class Role { kNone, kCorvane, kOther };
  struct Interface {
    uint32_t number = 0, cls = 0;
    std::string driver;
  };

  uint32_t id = 0;
  std::string syspath;
  uint32_t vendor = 0, product = 0, firmware = 0, location = 0;
  std::string productName, vendorName, serial;
  std::vector<Interface> interfaces;
  int cardNumber = -1;
  std::string cardId;
  Role role = Role::kNone;
  const Profile* profile = nullptr;
  std::unique_ptr<SoundCard> card;
  std::vector<int> watched;  // the card's event descriptors on the loop
  NodeP node;
  std::map<uint32_t, std::string> dataByIndex;  // 72-byte records stored by SetData

  // Two readings that would show the same nodes.
  std::string Signature() const;
};

// Outlives the server it is given to (Serve's caller owns both).
class HostBus : public orletsim::DeviceBackend {
 public:
  explicit HostBus(HostOptions options);
  ~HostBus() override;
  HostBus(const HostBus&) = delete;
  HostBus& operator=(const HostBus&) = delete;

  bool Start(orletsim::Kernel& kernel, orletsim::EventSources& events, std::string& err) override;
  int32_t CallMethod(const orletsim::MethodCall& call, std::vector<uint64_t>& out, std::string& structOut) override;
  size_t QueueBytes(uint32_t deviceId) override;
  int32_t ReceiveMessage(uint32_t deviceId, const kernelwire::Value& message) override;
  int32_t MayOpenUsb(uint32_t deviceId) override;
  void UsbOpened(uint32_t deviceId, int pid) override;
  int32_t ReEnumerate(uint32_t deviceId, const orletsim::Client& caller) override;
  int32_t PlugInDestroyed(uint32_t deviceId, int32_t status) override;
  int Control(const std::vector<std::string>& args, std::string& out, std::string& err) override;

  const ProfileSet& profiles() const { return fProfiles; }

  // The control commands: name, arity, usage and handler; `help` prints them.
  using CommandHandler = int (HostBus::*)(const std::vector<std::string>& args, std::string& out, std::string& err);
  struct Command {
    const char* name;
    size_t minArgs, maxArgs;  // counting the command's name
    const char* usage;
    CommandHandler handler;
  };
  static const std::vector<Command>& Commands();
  static std::string UsageText();

 private:
  // udev
  void OnUdevEvent();
  void OnSettleTimer();
  void Schedule(const std::string& deviceSyspath);
  // Reads the device from udev and shows what it says, replacing the node
  // when that changed; removes it when udev no longer knows it.
  void Evaluate(const std::string& syspath);
  // Evaluate, when the device already reads as the Corvane driver's with
  // its card; false (nothing done) otherwise.
  bool EvaluateIfComplete(const std::string& syspath);
  bool Read(udev_device* dev, HostDevice& into);
  void Show(HostDevice& d);
  void Hide(HostDevice& d);
  HostDevice* DeviceOf(uint32_t id);
  // The USB device (syspath) that a udev device belongs to, empty for none.
  std::string OwningDevice(udev_device* dev) const;

  // The card
  void OpenCard(HostDevice& d);
  void CloseCard(HostDevice& d);
  void OnCardEvent(uint32_t deviceId);
  int32_t LevelOf(HostDevice& d, size_t index, int16_t& level);
  int32_t SetLevelOf(HostDevice& d, size_t index, int16_t level);

  int CmdList(const std::vector<std::string>& args, std::string& out, std::string& err);
  int CmdHelp(const std::vector<std::string>& args, std::string& out, std::string& err);

  HostOptions fOptions;
  ProfileSet fProfiles;
  orletsim::Kernel* fKernel = nullptr;
  orletsim::EventSources* fEvents = nullptr;
  udev* fUdev = nullptr;
  udev_monitor* fMonitor = nullptr;
  kernelwire::Fd fTimer;  // the settle timer
  std::set<std::string> fPending;
  uint32_t fNextId = 1;
  std::map<std::string, uint32_t> fIdOfSyspath;  // a device keeps its id for the kernel's life
  std::map<uint32_t, HostDevice> fDevices;
};

}  // namespace orlethost
