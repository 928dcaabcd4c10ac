/*
 * Turns recorded driver values and a device's state into JSON text. DeviceJson walks the Device
 * record, asks fKernel for the connections, USB holder and handle holders that the record does not
 * carry, and converts each stored message through JsonOfValue, which recurses through arrays and
 * dictionaries. JsonText then writes the finished tree.
 */
#include "Json.h"

#include "SimulatedBus.h"

#include <chrono>
#include <cmath>

namespace orletsim {

using nlohmann::ordered_json;

ordered_json JsonOfValue(const kernelwire::Value& v) {
  using K = kernelwire::Value::Kind;
  switch (v.kind) {
    case K::kBool: return v.b;
    case K::kInt32:
    case K::kInt64: return v.i;
    // JSON has no NaN or infinity, hence null for those. Both arms are spelled as ordered_json so
    // that the conditional has one type.
    case K::kReal: return std::isfinite(v.r) ? ordered_json(v.r) : ordered_json(nullptr);
    case K::kString: return v.s;
    case K::kData: {
      std::string hex;
      static const char* digits = "0123456789abcdef";
      // unsigned char keeps bytes from 0x80 up from becoming a negative index: 0xE5 gives
      // digits[14] and digits[5], so "e5".
      for (unsigned char c : v.s) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
      }
      return ordered_json{{"data", hex}};
    }
    case K::kArray: {
      ordered_json a = ordered_json::array();
      for (const auto& e : v.array) a.push_back(JsonOfValue(e));
      return a;
    }
    case K::kDict: {
      ordered_json o = ordered_json::object();
      // A key that occurs twice in v.dict keeps its first place and takes the last value.
      for (const auto& [k, e] : v.dict) o[k] = JsonOfValue(e);
      return o;
    }
  }
  return nullptr;
}

std::string JsonText(const ordered_json& j) {
  // The replace handler matters because the default one throws on bytes that are not UTF-8.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SimulatedBus::DeviceJson(const Device& d) const {
  ordered_json j;
  j["id"] = d.id;
  j["present"] = d.present;
  j["vendor"] = d.vendor;
  j["product"] = d.product;
  j["firmware"] = d.firmware;
  j["location"] = d.location;
  j["driver"] = d.present ? DriverName(d.driver) : "none";
  j["afterReenumerate"] = DriverName(d.afterReenumerate);
  j["registryEntryID"] = d.node ? d.node->id : 0;
  j["levels"] = ordered_json::array();
  for (auto l : d.levels) j["levels"].push_back(l);
  j["sampleRate"] = d.sampleRate;
  j["reenumerations"] = d.reenumerations;
  j["held"] = std::chrono::steady_clock::now() < d.holdUntil;
  j["usbOpen"] = fKernel->UsbOpen(d.id);
  // ordered_json keeps an object's members in a vector, so adding a key to j can move them. Fill
  // each array through its reference before the next j["..."] adds a key, or the reference
  // dangles.
  ordered_json& connections = j["connections"] = ordered_json::array();
  for (const auto& c : fKernel->ConnectionsOf(d.id)) {
    connections.push_back({{"client", c->owner ? c->owner->pid : 0},
                           {"alive", c->alive},
                           {"opened", c->opened},
                           {"queueMapped", c->clientMappings > 0},
                           {"notificationPort", c->NotifyAlive()}});
  }
  ordered_json& messages = j["messages"] = ordered_json::array();
  for (const auto& m : d.messages) messages.push_back(JsonOfValue(m));
  j["driverMessages"] = d.driverMessages;
  ordered_json& records = j["records"] = ordered_json::array();
  for (const auto& r : d.records) records.push_back(r);
  ordered_json& calls = j["calls"] = ordered_json::array();
  for (const auto& c : d.calls) {
    calls.push_back({{"method", c.method},
                     {"form", c.form},
                     {"scalars", c.scalars},
                     {"structureSize", c.structIn},
                     {"result", c.result},
                     {"client", c.pid}});
  }
  ordered_json& refs = j["refs"] = ordered_json::array();
  for (const auto& w : d.nodes) {
    // A node that nobody keeps any more is skipped. A terminated node that is still held appears
    // with alive false, which shows who has not released it.
    auto n = w.lock();
    if (!n) continue;
    ordered_json holders = ordered_json::array();
    for (const auto& h : fKernel->HoldersOf(*n))
      holders.push_back({{"client", h.pid}, {"handle", h.handle}, {"refs", h.refs}});
    refs.push_back({{"entryID", n->id}, {"class", n->cls}, {"alive", n->alive}, {"clients", std::move(holders)}});
  }
  j["faults"] = {{"refuseOpen", d.faults.refuseOpen},
                 {"shortQueue", d.faults.shortQueue},
                 {"noProvider", d.faults.noProvider},
                 {"reenumerateFails", d.faults.reenumerateFails.has_value()},
                 {"destroyPlugInFails", d.faults.destroyPlugInFails.has_value()},
                 {"vanishAfterOpen", d.faults.vanishAfterOpen},
                 {"ignoreEndListeners", d.faults.ignoreEndListeners}};
  return JsonText(j);
}

}  // namespace orletsim
