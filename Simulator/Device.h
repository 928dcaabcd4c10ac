// A physical device on the simulated USB bus, with what the driver and the
// control commands have recorded about it. Its id stays the same across
// re-enumerations; its node changes.
#pragma once

#include "CorvaneContract.h"
#include "KernelWire.h"
#include "Registry.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orletsim {

inline constexpr uint32_t kVendorCorvane = contract::kVendorCorvane;
inline constexpr uint32_t kProductOrlet = contract::kProductOrlet;
// How much of its history a device keeps: messages, records and calls.
inline constexpr size_t kCallLogLimit = 256;
inline constexpr size_t kRecordLimit = 256;
// Distinct indices whose SetData record a device keeps for GetData.
inline constexpr size_t kDataIndexLimit = 256;

enum class Driver { kPrimary, kOther, kNone };
const char* DriverName(Driver d);
bool ParseDriver(const std::string& s, Driver& out);

struct CallRecord {
  uint32_t method = 0;
  int form = 64;
  std::vector<uint64_t> scalars;
  size_t structIn = 0;
  int32_t result = 0;
  int pid = 0;
};

struct Faults {
  bool refuseOpen = false;
  uint32_t shortQueue = 0;  // total mapped bytes, 0 = normal
  bool noProvider = false;
  std::optional<int32_t> reenumerateFails;
  std::optional<int32_t> destroyPlugInFails;
  bool vanishAfterOpen = false;
  bool dieOnCall = false;
  bool ignoreEndListeners = false;  // a driver with only the contract's methods
};

// What `plug` says about a new device.
struct PlugOptions {
  uint32_t vendor = kVendorCorvane, product = kProductOrlet, firmware = 0x0112;
  std::optional<uint32_t> location;  // by default one per device id
  Driver driver = Driver::kPrimary, afterReenumerate = Driver::kPrimary;
  std::string nodeDriverType;
  bool interfaceFirst = false;
};

struct Device {
  uint32_t id = 0;
  uint32_t vendor = 0, product = 0, firmware = 0, location = 0;
  Driver driver = Driver::kPrimary;
  Driver afterReenumerate = Driver::kPrimary;
  std::string nodeDriverType;  // "CorvaneDriverType" on the device's own node, empty for none
  bool interfaceFirst = false; // the Corvane driver attaches its interface before its audio device
  int16_t levels[3] = {0, 0, -656};
  uint32_t sampleRate = 0;
  uint32_t reenumerations = 0;
  bool present = true;
  NodeP node;                            // the current node, null while none
  std::vector<std::weak_ptr<Node>> nodes;  // every node ever made for it
  std::chrono::steady_clock::time_point holdUntil{};  // another holder outside the kernel's sessions
  Faults faults;
  std::vector<Value> messages;              // configuration dictionaries
  std::vector<uint32_t> driverMessages;     // method 6 values
  std::vector<nlohmann::ordered_json> records;  // SetData records {index, type, value}
  std::deque<CallRecord> calls;
  std::map<uint32_t, std::string> dataByIndex;  // 72-byte records stored by SetData
};

}  // namespace orletsim
