#include "HostBus.h"

#include "CorvaneContract.h"
#include "EventLog.h"
#include "UsbLocation.h"

#include <libudev.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace orlethost {

using namespace orletsim::contract;
using orletsim::Log;
using orletsim::Registry;
using orletsim::Value;
namespace codes = orletsim;

namespace {

// udev reports a device first and its interfaces, drivers and sound card
// after it, one event each: a device is shown once its events have been
// quiet this long, so a half-probed device is never announced.
constexpr auto kSettle = std::chrono::milliseconds(250);
constexpr const char* kUsbAudioDriver = "snd-usb-audio";
constexpr uint32_t kAudioClass = 1;
constexpr size_t kDataIndexLimit = 256;

uint32_t HexAttribute(udev_device* dev, const char* name) {
  const char* v = udev_device_get_sysattr_value(dev, name);
  if (v == nullptr) return 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 16);
  return end != v && n <= 0xFFFFFFFFul ? static_cast<uint32_t>(n) : 0;
}

std::string TextAttribute(udev_device* dev, const char* name) {
  const char* v = udev_device_get_sysattr_value(dev, name);
  std::string s = v != nullptr ? v : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The descendants of dev in subsystem (and of devtype, when given), by syspath.
template <typename Fn>
void ForEachChild(udev* u, udev_device* dev, const char* subsystem, const char* devtype, Fn fn) {
  udev_enumerate* e = udev_enumerate_new(u);
  if (e == nullptr) return;
  udev_enumerate_add_match_parent(e, dev);
  udev_enumerate_add_match_subsystem(e, subsystem);
  if (devtype != nullptr) udev_enumerate_add_match_property(e, "DEVTYPE", devtype);
  udev_enumerate_scan_devices(e);
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
    udev_device* child = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
    if (child == nullptr) continue;
    if (child != dev) fn(child);
    udev_device_unref(child);
  }
  udev_enumerate_unref(e);
}

// An ALSA card id: what the kernel allows (letters, digits, '_', '-'), so
// that it can stand in a control device's name.
bool ValidCardId(const std::string& id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

int32_t IOReturnOfAlsa(int err) {
  switch (-err) {
    case ENODEV:
    case ENXIO:
    case EBADFD:
    case ENOENT: return codes::kNoDevice;
    case EPERM:
    case EACCES: return codes::kNotPermitted;
    case EBUSY: return codes::kExclusiveAccess;
    case EINVAL: return codes::kBadArgument;
    default: return codes::kNotResponding;
  }
}

}  // namespace

std::string HostDevice::Signature() const {
  std::string s = std::to_string(static_cast<int>(role)) + "|" + std::to_string(vendor) + ":" +
                  std::to_string(product) + ":" + std::to_string(firmware) + ":" + std::to_string(location) + "|" +
                  productName + "|" + vendorName + "|" + serial + "|" + cardId + "#" + std::to_string(cardNumber);
  for (const auto& i : interfaces) s += "|" + std::to_string(i.number) + "/" + std::to_string(i.cls) + "/" + i.driver;
  return s;
}

HostBus::HostBus(HostOptions options) : fOptions(std::move(options)) {
  fProfiles = LoadProfiles(fOptions.profileFolders);
}

HostBus::~HostBus() {
  // The server and its loop are gone by now: the cards close without
  // unwatching their descriptors there.
  for (auto& [id, d] : fDevices) d.card.reset();
  if (fMonitor != nullptr) udev_monitor_unref(fMonitor);
  if (fUdev != nullptr) udev_unref(fUdev);
}

bool HostBus::Start(orletsim::Kernel& kernel, orletsim::EventSources& events, std::string& err) {
  fKernel = &kernel;
  fEvents = &events;
  for (const auto& p : fProfiles.profiles) Log("profile %s: device %04x:%04x", p.file.c_str(), p.vendor, p.product);
  for (const auto& r : fProfiles.refused) Log("profile %s refused: %s", r.file.c_str(), r.reason.c_str());
  fUdev = udev_new();
  if (fUdev == nullptr) {
    err = "cannot reach udev";
    return false;
  }
  // The monitor first, so nothing that happens during the enumeration is missed.
  fMonitor = udev_monitor_new_from_netlink(fUdev, "udev");
  if (fMonitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(fMonitor, "usb", nullptr) < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(fMonitor, "sound", nullptr) < 0 ||
      udev_monitor_enable_receiving(fMonitor) < 0) {
    err = "cannot watch udev's events";
    return false;
  }
  fTimer = kernelwire::Fd(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!fTimer || !events.Watch(udev_monitor_get_fd(fMonitor), [this] { OnUdevEvent(); }) ||
      !events.Watch(fTimer.get(), [this] { OnSettleTimer(); })) {
    err = "cannot watch udev's events";
    return false;
  }
  udev_enumerate* e = udev_enumerate_new(fUdev);
  udev_enumerate_add_match_subsystem(e, "usb");
  udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
  udev_enumerate_scan_devices(e);
  udev_list_entry* entry;
  std::vector<std::string> found;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) found.emplace_back(udev_list_entry_get_name(entry));
  udev_enumerate_unref(e);
  // What is there at start has settled: shown at once, before anyone asks.
  for (const auto& path : found) Evaluate(path);
  return true;
}

HostDevice* HostBus::DeviceOf(uint32_t id) {
  auto it = fDevices.find(id);
  return it == fDevices.end() ? nullptr : &it->second;
}

std::string HostBus::OwningDevice(udev_device* dev) const {
  for (udev_device* d = dev; d != nullptr; d = udev_device_get_parent(d)) {
    const char* type = udev_device_get_devtype(d);
    const char* subsystem = udev_device_get_subsystem(d);
    if (type != nullptr && subsystem != nullptr && std::strcmp(subsystem, "usb") == 0 &&
        std::strcmp(type, "usb_device") == 0)
      return udev_device_get_syspath(d);
  }
  return {};
}

void HostBus::OnUdevEvent() {
  while (udev_device* dev = udev_monitor_receive_device(fMonitor)) {
    const char* action = udev_device_get_action(dev);
    const char* type = udev_device_get_devtype(dev);
    const std::string syspath = udev_device_get_syspath(dev);
    const bool isDevice = type != nullptr && std::strcmp(type, "usb_device") == 0;
    if (isDevice && action != nullptr && std::strcmp(action, "remove") == 0) {
      // Gone at once, as a pulled cable is: its node, its card, its connections.
      auto it = fIdOfSyspath.find(syspath);
      if (HostDevice* d = it == fIdOfSyspath.end() ? nullptr : DeviceOf(it->second)) {
        Log("device %u: removed (%s)", d->id, syspath.c_str());
        Hide(*d);
      }
      fPending.erase(syspath);
    } else {
      const std::string owner = isDevice ? syspath : OwningDevice(dev);
      // A device whose drivers and card are all there is shown at once;
      // one still being probed waits for its events to settle.
      if (!owner.empty() && !EvaluateIfComplete(owner)) Schedule(owner);
    }
    udev_device_unref(dev);
  }
}

void HostBus::Schedule(const std::string& deviceSyspath) {
  fPending.insert(deviceSyspath);
  itimerspec when{};
  when.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(kSettle).count();
  ::timerfd_settime(fTimer.get(), 0, &when, nullptr);
}

void HostBus::OnSettleTimer() {
  uint64_t expirations;
  if (::read(fTimer.get(), &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) return;
  std::set<std::string> due;
  due.swap(fPending);
  for (const auto& path : due) Evaluate(path);
}

bool HostBus::Read(udev_device* dev, HostDevice& d) {
  d.vendor = HexAttribute(dev, "idVendor");
  d.product = HexAttribute(dev, "idProduct");
  d.firmware = HexAttribute(dev, "bcdDevice");
  const char* busnum = udev_device_get_sysattr_value(dev, "busnum");
  d.location = LocationId(busnum ? static_cast<uint32_t>(std::strtoul(busnum, nullptr, 10)) : 0,
                          TextAttribute(dev, "devpath"))
                   .value_or(0);
  d.productName = TextAttribute(dev, "product");
  d.vendorName = TextAttribute(dev, "manufacturer");
  d.serial = TextAttribute(dev, "serial");
  d.interfaces.clear();
  ForEachChild(fUdev, dev, "usb", "usb_interface", [&d](udev_device* i) {
    const char* driver = udev_device_get_driver(i);
    d.interfaces.push_back({HexAttribute(i, "bInterfaceNumber"), HexAttribute(i, "bInterfaceClass"),
                            driver != nullptr ? driver : ""});
  });
  d.cardNumber = -1;
  d.cardId.clear();
  ForEachChild(fUdev, dev, "sound", nullptr, [&d](udev_device* s) {
    const char* name = udev_device_get_sysname(s);
    if (d.cardNumber >= 0 || name == nullptr || std::strncmp(name, "card", 4) != 0) return;
    const std::string id = TextAttribute(s, "id");
    const std::string number = TextAttribute(s, "number");
    if (!ValidCardId(id) || number.empty()) return;
    d.cardNumber = std::atoi(number.c_str());
    d.cardId = id;
  });
  d.profile = fProfiles.Find(d.vendor, d.product);
  bool audio = false, allUsbAudio = true, otherDriver = false;
  for (const auto& i : d.interfaces) {
    if (i.cls != kAudioClass) continue;
    audio = true;
    if (i.driver != kUsbAudioDriver) allUsbAudio = false;
    if (!i.driver.empty() && i.driver != kUsbAudioDriver) otherDriver = true;
  }
  if (d.profile != nullptr && audio && allUsbAudio && d.cardNumber >= 0) d.role = HostDevice::Role::kCorvane;
  else if (otherDriver || (d.profile != nullptr && audio && allUsbAudio)) d.role = HostDevice::Role::kOther;
  else d.role = HostDevice::Role::kNone;
  return true;
}

bool HostBus::EvaluateIfComplete(const std::string& syspath) {
  udev_device* dev = udev_device_new_from_syspath(fUdev, syspath.c_str());
  if (dev == nullptr) return false;
  HostDevice probe;
  const bool complete = TextAttribute(dev, "authorized") != "0" && Read(dev, probe) &&
                        probe.role == HostDevice::Role::kCorvane;
  udev_device_unref(dev);
  if (!complete) return false;
  fPending.erase(syspath);
  Evaluate(syspath);
  return true;
}

void HostBus::Evaluate(const std::string& syspath) {
  udev_device* dev = udev_device_new_from_syspath(fUdev, syspath.c_str());
  auto known = fIdOfSyspath.find(syspath);
  // A device whose authorization was withdrawn is off the bus for us too.
  const bool present = dev != nullptr && TextAttribute(dev, "authorized") != "0";
  if (!present) {
    if (dev != nullptr) udev_device_unref(dev);
    if (HostDevice* d = known == fIdOfSyspath.end() ? nullptr : DeviceOf(known->second)) Hide(*d);
    return;
  }
  HostDevice fresh;
  Read(dev, fresh);
  udev_device_unref(dev);
  uint32_t id;
  if (known == fIdOfSyspath.end()) {
    id = fNextId++;
    fIdOfSyspath[syspath] = id;
    fDevices[id].id = id;
    fDevices[id].syspath = syspath;
  } else {
    id = known->second;
  }
  HostDevice& d = fDevices[id];
  if (d.node && d.Signature() == fresh.Signature() && (d.role != HostDevice::Role::kCorvane || d.card)) return;
  if (d.node) Hide(d);
  d.vendor = fresh.vendor;
  d.product = fresh.product;
  d.firmware = fresh.firmware;
  d.location = fresh.location;
  d.productName = fresh.productName;
  d.vendorName = fresh.vendorName;
  d.serial = fresh.serial;
  d.interfaces = fresh.interfaces;
  d.cardNumber = fresh.cardNumber;
  d.cardId = fresh.cardId;
  d.profile = fresh.profile;
  d.role = fresh.role;
  if (d.role == HostDevice::Role::kCorvane) {
    OpenCard(d);
    if (!d.card) d.role = HostDevice::Role::kNone;  // its controls are not the profile's: no driver of ours
  }
  Show(d);
}

void HostBus::Show(HostDevice& d) {
  Registry& reg = fKernel->registry();
  d.node = reg.NewNode("IOUSBDevice", d.id);
  d.node->isUsbDevice = true;
  uint32_t vendor = d.vendor, product = d.product;
  if (d.profile != nullptr && d.profile->presentVendor) {
    vendor = *d.profile->presentVendor;
    product = *d.profile->presentProduct;
  }
  auto& props = d.node->props;
  props.Set("idVendor", Value::Int32(static_cast<int32_t>(vendor)));
  props.Set("idProduct", Value::Int32(static_cast<int32_t>(product)));
  props.Set("bcdDevice", Value::Int32(static_cast<int32_t>(d.firmware)));
  props.Set("locationID", Value::Int32(static_cast<int32_t>(d.location)));
  if (!d.productName.empty()) props.Set("USB Product Name", Value::String(d.productName));
  if (!d.vendorName.empty()) props.Set("USB Vendor Name", Value::String(d.vendorName));
  if (!d.serial.empty()) props.Set("USB Serial Number", Value::String(d.serial));
  if (d.role == HostDevice::Role::kCorvane) {
    auto audio = reg.NewNode("CorvaneUsbOrletAudioDevice", d.id);
    audio->props.Set("IOAudioDeviceName", Value::String(d.cardId));
    auto engine = reg.NewNode("CorvaneUsbOrletAudioEngine", d.id);
    engine->props.Set(kDriverTypeKey, Value::String(kDriverTypePrimary));
    Registry::AddChild(audio, engine);
    Registry::AddChild(d.node, audio);
  } else if (d.role == HostDevice::Role::kOther) {
    auto audio = reg.NewNode("GenericUsbAudioDevice", d.id);
    auto engine = reg.NewNode("GenericUsbAudioEngine", d.id);
    engine->props.Set(kDriverTypeKey, Value::String("Secondary"));
    Registry::AddChild(audio, engine);
    Registry::AddChild(d.node, audio);
  }
  bool providerPlaced = false;
  for (const auto& i : d.interfaces) {
    auto iface = reg.NewNode("IOUSBInterface", d.id);
    iface->props.Set("bInterfaceNumber", Value::Int32(static_cast<int32_t>(i.number)));
    iface->props.Set("bInterfaceClass", Value::Int32(static_cast<int32_t>(i.cls)));
    if (d.role == HostDevice::Role::kCorvane && !providerPlaced && i.cls == kAudioClass) {
      auto provider = reg.NewNode(kProviderClass, d.id);
      provider->isProvider = true;
      Registry::AddChild(iface, provider);
      providerPlaced = true;
    }
    Registry::AddChild(d.node, iface);
  }
  Registry::AddChild(reg.root(), d.node);
  const char* role = d.role == HostDevice::Role::kCorvane ? "the Corvane driver (card " : d.role == HostDevice::Role::kOther ? "another driver" : "no driver";
  Log("device %u: %04x:%04x at 0x%08X (%s) announced, owned by %s%s%s", d.id, d.vendor, d.product, d.location,
      d.syspath.c_str(), role, d.role == HostDevice::Role::kCorvane ? d.cardId.c_str() : "",
      d.role == HostDevice::Role::kCorvane ? ")" : "");
  fKernel->Publish(d.node);
}

void HostBus::Hide(HostDevice& d) {
  if (d.node) {
    fKernel->DeviceNodeGone(d.id);
    NodeP n = d.node;
    d.node.reset();
    fKernel->Terminate(n);
    Log("device %u: node withdrawn", d.id);
  }
  CloseCard(d);
}

// ---------------------------------------------------------------- the card

void HostBus::OpenCard(HostDevice& d) {
  CloseCard(d);
  std::string reason;
  const std::string name = d.profile->ControlDeviceFor(d.cardId);
  d.card = SoundCard::Open(name, *d.profile, reason);
  if (!d.card) {
    Log("device %u: card %s not used: %s", d.id, d.cardId.c_str(), reason.c_str());
    return;
  }
  const uint32_t id = d.id;
  for (int fd : d.card->EventDescriptors())
    if (fEvents->Watch(fd, [this, id] { OnCardEvent(id); })) d.watched.push_back(fd);
}

void HostBus::CloseCard(HostDevice& d) {
  for (int fd : d.watched) fEvents->Unwatch(fd);
  d.watched.clear();
  d.card.reset();
}

void HostBus::OnCardEvent(uint32_t deviceId) {
  HostDevice* d = DeviceOf(deviceId);
  if (d == nullptr || !d->card) return;
  std::vector<size_t> changed;
  if (d->card->ReadEvents(changed) < 0) {
    Log("device %u: card %s gone", d->id, d->cardId.c_str());
    CloseCard(*d);
    Schedule(d->syspath);
    return;
  }
  for (size_t index : changed) {
    int16_t level;
    if (d->card->GetLevel(index, level) < 0) continue;
    Log("device %u: level %zu changed at the device to %d", d->id, index, level);
    // The driver's record of the change: {type, level index, the level}.
    std::string entry = orletsim::UcMsg(kEntryLevelChanged, static_cast<uint32_t>(index));
    std::memcpy(entry.data() + 8, &level, sizeof level);
    for (auto& c : fKernel->ConnectionsOf(d->id))
      if (c->alive) fKernel->PostEntry(*c, entry);
  }
}

int32_t HostBus::LevelOf(HostDevice& d, size_t index, int16_t& level) {
  if (!d.card) return codes::kNoDevice;
  int err = d.card->GetLevel(index, level);
  return err < 0 ? IOReturnOfAlsa(err) : codes::kSuccess;
}

int32_t HostBus::SetLevelOf(HostDevice& d, size_t index, int16_t level) {
  if (!d.card) return codes::kNoDevice;
  int err = d.card->SetLevel(index, level);
  if (err < 0) return IOReturnOfAlsa(err);
  Log("device %u: level %zu set to %d", d.id, index, level);
  return codes::kSuccess;
}

// ---------------------------------------------------------------- the user client

int32_t HostBus::CallMethod(const orletsim::MethodCall& call, std::vector<uint64_t>& out, std::string& structOut) {
  const auto& in = call.in;
  const std::string& structIn = call.structIn;
  if (call.conn.closed) return codes::kNotOpen;
  HostDevice* d = DeviceOf(call.conn.deviceId);
  if (d == nullptr || !call.conn.alive || !d->node) return codes::kNoDevice;
  auto shape = [&](size_t nIn, size_t sIn) { return in.size() == nIn && structIn.size() == sIn; };
  int32_t r = codes::kSuccess;
  switch (call.selector) {
    case kMethodOpen:
      if (!shape(0, 0)) r = codes::kBadArgument;
      else call.conn.opened = true;
      break;
    case kMethodClose:
      if (!shape(0, 0)) r = codes::kBadArgument;
      else call.conn.opened = false;
      break;
    case kMethodGetProperty: {
      if (!shape(1, 0) || call.outCap < 1) {
        r = codes::kBadArgument;
        break;
      }
      const uint64_t prop = in[0];
      if (prop == kPropertyFirmware) {
        out.push_back(d->firmware);
      } else if (prop >= kPropertyFirstLevel && prop <= kPropertyLastLevel) {
        int16_t level = 0;
        r = LevelOf(*d, prop - kPropertyFirstLevel, level);
        if (r == codes::kSuccess) out.push_back(static_cast<uint32_t>(static_cast<int32_t>(level)));
      } else if (prop == kPropertySampleRate) {
        if (!d->card) r = codes::kNoDevice;
        else out.push_back(StreamingRate(fOptions.asoundRoot, d->cardNumber));
      } else {
        r = codes::kBadArgument;
      }
      break;
    }
    case kMethodSetPropertyOrData:
      if (shape(2, 0)) {
        const uint64_t prop = in[0];
        if (prop >= kPropertyFirstLevel && prop <= kPropertyLastLevel)
          r = SetLevelOf(*d, prop - kPropertyFirstLevel, static_cast<int16_t>(static_cast<uint16_t>(in[1] & 0xFFFF)));
        else if (prop == kPropertyFirmware || prop == kPropertySampleRate) r = codes::kNotPermitted;
        else r = codes::kBadArgument;
      } else if (shape(1, kRecordBytes)) {
        const auto index = static_cast<uint32_t>(in[0]);
        if (d->dataByIndex.count(index) == 0 && d->dataByIndex.size() >= kDataIndexLimit) r = codes::kNoResources;
        else d->dataByIndex[index] = structIn;
      } else {
        r = codes::kBadArgument;
      }
      break;
    case kMethodGetData: {
      if (!shape(1, 0) || call.structCap < kRecordBytes) {
        r = codes::kBadArgument;
        break;
      }
      auto it = d->dataByIndex.find(static_cast<uint32_t>(in[0]));
      structOut = it != d->dataByIndex.end() ? it->second : orletsim::UcMsg(static_cast<uint32_t>(in[0]), 0);
      break;
    }
    case kMethodSendMessage:
      if (!shape(1, 0)) {
        r = codes::kBadArgument;
        break;
      }
      if (in[0] == kMessageEndListeners) fKernel->PostEntry(call.conn, orletsim::UcMsg(kEntryEndsListener, 0));
      break;
    case kMethodGetLevels: {
      if (!shape(0, 0) || call.structCap < kLevelsRecordBytes) {
        r = codes::kBadArgument;
        break;
      }
      int16_t levels[kLevelCount];
      for (size_t k = 0; k < kLevelCount && r == codes::kSuccess; ++k) r = LevelOf(*d, k, levels[k]);
      if (r == codes::kSuccess) structOut.assign(reinterpret_cast<const char*>(levels), kLevelsRecordBytes);
      break;
    }
    case kMethodSetLevels: {
      if (!shape(0, kLevelsRecordBytes)) {
        r = codes::kBadArgument;
        break;
      }
      int16_t levels[kLevelCount];
      std::memcpy(levels, structIn.data(), kLevelsRecordBytes);
      for (size_t k = 0; k < kLevelCount && r == codes::kSuccess; ++k) r = SetLevelOf(*d, k, levels[k]);
      break;
    }
    default: r = codes::kUnsupported;
  }
  if (out.size() > call.outCap) {
    out.clear();
    r = codes::kBadArgument;
  }
  if (r == codes::kNoDevice && d->card) {
    // The card went away under the call: what is left of it is re-read.
    CloseCard(*d);
    Schedule(d->syspath);
  }
  return r;
}

size_t HostBus::QueueBytes(uint32_t) { return orletsim::kNormalQueue; }

int32_t HostBus::ReceiveMessage(uint32_t deviceId, const kernelwire::Value&) {
  // The driver takes configuration messages and defines none it acts on.
  if (DeviceOf(deviceId) == nullptr) return codes::kNoDevice;
  Log("device %u: configuration message received", deviceId);
  return codes::kSuccess;
}

// ---------------------------------------------------------------- the USB plug-in

int32_t HostBus::MayOpenUsb(uint32_t deviceId) {
  HostDevice* d = DeviceOf(deviceId);
  return d != nullptr && d->node ? codes::kSuccess : codes::kNoDevice;
}

void HostBus::UsbOpened(uint32_t deviceId, int pid) { Log("device %u: USB device opened (client %d)", deviceId, pid); }

int32_t HostBus::PlugInDestroyed(uint32_t, int32_t status) { return status; }

int32_t HostBus::ReEnumerate(uint32_t deviceId, const orletsim::Client& caller) {
  HostDevice* d = DeviceOf(deviceId);
  if (d == nullptr || !d->node) return codes::kNoDevice;
  const int pid = caller.pid;
  // Re-enumeration disconnects a device from every driver, so not anyone's
  // to ask for, nor for any device: only the system's own service (root, or
  // the user this kernel runs as) may, and only for a device a profile gives
  // to the Corvane driver. Everyone else's keyboard stays where it is.
  if (d->profile == nullptr || (caller.uid != 0 && caller.uid != static_cast<uint32_t>(::geteuid()))) {
    Log("device %u: re-enumeration refused (client %d, user %u%s)", d->id, pid, caller.uid,
        d->profile == nullptr ? ", a device no profile describes" : "");
    return codes::kNotPermitted;
  }
  // Withdrawing the authorization disconnects the device from its drivers;
  // granting it again makes the kernel probe them anew. Our node goes at
  // once; the device returns when udev says it has.
  const std::string path = d->syspath + "/authorized";
  for (const char* value : {"0\n", "1\n"}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const ssize_t w = fd >= 0 ? ::write(fd, value, 2) : -1;
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    if (w != 2) {
      Log("device %u: cannot write %s: %s", d->id, path.c_str(), std::strerror(saved));
      return saved == EACCES || saved == EPERM ? codes::kNotPermitted
             : saved == ENOENT || saved == ENODEV ? codes::kNoDevice
                                                  : codes::kError;
    }
  }
  Log("device %u: re-enumeration requested (client %d)", d->id, pid);
  Hide(*d);
  Schedule(d->syspath);
  return codes::kSuccess;
}

// ---------------------------------------------------------------- control

const std::vector<HostBus::Command>& HostBus::Commands() {
  static const std::vector<Command> table = {
      {"list", 1, 1, "list", &HostBus::CmdList},
      {"help", 1, 1, "help", &HostBus::CmdHelp},
  };
  return table;
}

std::string HostBus::UsageText() {
  std::string t = "usage: orlethost serve [--ready-fd N] [--profiles DIR] [--asound DIR]\n"
                  "       orlethost profiles [--profiles DIR]\n"
                  "       orlethost install-driver | remove-driver   (no kernel needed)\n"
                  "       orlethost help | --help | --version\n";
  for (const auto& c : Commands()) t += std::string("       orlethost ") + c.usage + "\n";
  return t;
}

int HostBus::Control(const std::vector<std::string>& args, std::string& out, std::string& err) {
  for (const auto& c : Commands()) {
    if (args.empty() || args[0] != c.name) continue;
    if (args.size() < c.minArgs || args.size() > c.maxArgs) {
      err = "orlethost: wrong number of arguments for " + args[0] + "\n" + UsageText();
      return 2;
    }
    return (this->*c.handler)(args, out, err);
  }
  err = "orlethost: unknown command " + (args.empty() ? std::string() : args[0]) + "\n" + UsageText();
  return 2;
}

int HostBus::CmdHelp(const std::vector<std::string>&, std::string& out, std::string&) {
  out = UsageText();
  return 0;
}

int HostBus::CmdList(const std::vector<std::string>&, std::string& out, std::string&) {
  for (const auto& [id, d] : fDevices) {
    if (!d.node) continue;
    char line[160];
    std::snprintf(line, sizeof line, "%u %04x:%04x 0x%08X %s ", id, d.vendor, d.product, d.location,
                  d.role == HostDevice::Role::kCorvane ? "corvane" : d.role == HostDevice::Role::kOther ? "other" : "none");
    out += line + d.syspath + (d.cardId.empty() ? "" : " card " + d.cardId) + "\n";
  }
  return 0;
}

}  // namespace orlethost
