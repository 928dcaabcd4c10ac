// The control commands: what a person (or a test) asks of the running
// kernel, from plugging a device to setting a fault on it. One table names
// every command with its arity, its usage and its handler; `help` prints it.
#include "ControlCommands.h"

#include "CorvaneContract.h"
#include "EventLog.h"
#include "SimulatedBus.h"

#include <chrono>
#include <cstdlib>

namespace orletsim {
namespace {

// The `fault` row of the command table says only NAME [ARG], so UsageText appends this list to
// spell the names out. CmdFault compares against its own literals, so a fault added or renamed
// there must be changed here by hand.
const char* const kFaults =
    "faults: refuse-open, short-queue BYTES, no-provider, reenumerate-fails [CODE],\n"
    "        destroy-plugin-fails CODE, vanish-after-open, die-on-call, ignore-end-listeners,\n"
    "        corrupt-queue [unaligned-head|head-past-end|tail-past-end|size-past-mapping], clear\n";

// args[k] as a number in [lo, hi].
bool NumberArg(const std::vector<std::string>& args, size_t k, int64_t lo, int64_t hi, int64_t& v) {
  // The length test comes first, so a missing argument counts as a bad number instead of being
  // read past the end. v is overwritten as soon as the text parses, even if the range test then
  // fails: with hi 2, the text "7" stores 7 and returns false.
  return k < args.size() && ParseNumber(args[k], v) && v >= lo && v <= hi;
}

}  // namespace

// The two numbers in a row are the least and greatest size of args, with the command name in
// args[0] counted. `plug` allows 1 to 17: the name plus eight options of two words each, 1 + 8 *
// 2. Control enforces them, so a handler whose minimum is 2 may read args[1] unchecked. Dispatch,
// usage text and IsControlCommand share the table, so a new row reaches all three.
const std::vector<SimulatedBus::Command>& SimulatedBus::Commands() {
  static const std::vector<Command> table = {
      {"plug", 1, 17,
       "plug [--vendor N] [--product N] [--firmware N] [--location N]\n"
       "                     [--driver primary|other|none] [--after-reenumerate primary|other|none]\n"
       "                     [--node-driver-type TEXT] [--first-child audio|interface]",
       &SimulatedBus::CmdPlug},
      {"unplug", 2, 2, "unplug ID", &SimulatedBus::CmdUnplug},
      {"list", 1, 1, "list", &SimulatedBus::CmdList},
      {"show", 2, 2, "show ID", &SimulatedBus::CmdShow},
      {"set-level", 4, 4, "set-level ID INDEX VALUE", &SimulatedBus::CmdSetLevel},
      {"stream", 3, 3, "stream ID RATE", &SimulatedBus::CmdStream},
      {"post", 3, 6, "post ID TYPE [VALUE] [--size N]", &SimulatedBus::CmdPost},
      {"hold", 3, 3, "hold ID SECONDS", &SimulatedBus::CmdHold},
      {"fault", 3, 4, "fault ID NAME [ARG]", &SimulatedBus::CmdFault},
      {"help", 1, 1, "help", &SimulatedBus::CmdHelp},
  };
  return table;
}

// `serve` gives false: the usage text mentions it, but it has no row in the table.
bool IsControlCommand(const std::string& name) {
  for (const auto& c : SimulatedBus::Commands())
    if (name == c.name) return true;
  return false;
}

const char* UsageText() {
  // Built on the first call and kept in a static, so the pointer returned below stays valid after
  // the call.
  static const std::string text = [] {
    std::string t = "usage: orletsim serve [--ready-fd N]\n";
    for (const auto& c : SimulatedBus::Commands()) t += std::string("       orletsim ") + c.usage + "\n";
    return t + kFaults;
  }();
  return text.c_str();
}

// A usage error: status 2, the reason and the usage text on err.
static int UsageError(std::string& err, const std::string& why) {
  // Replaces whatever err held, so a caller that wants to keep earlier text must not pass it here.
  err = "orletsim: " + why + "\n" + UsageText();
  return 2;
}

bool ParseNumber(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  const char* s = text.c_str();
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  }
  int base = 10;
  // The prefix is looked for after the sign, so "-0x10" is accepted and gives -16.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  // Catches "-" and "0x", which have a sign or prefix but no digits and would otherwise parse as
  // 0.
  if (*s == '\0') return false;
  uint64_t v = 0;
  for (; *s != '\0'; ++s) {
    int digit;
    if (*s >= '0' && *s <= '9') digit = *s - '0';
    else if (base == 16 && *s >= 'a' && *s <= 'f') digit = *s - 'a' + 10;
    else if (base == 16 && *s >= 'A' && *s <= 'F') digit = *s - 'A' + 10;
    else return false;
    // Tested before the multiplication, because unsigned overflow would wrap silently to a small,
    // plausible value.
    if (v > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    // Keeps the magnitude within INT64_MAX, so the negation below cannot overflow. The lowest
    // value accepted is therefore -INT64_MAX; the text of INT64_MIN itself is refused.
    if (v > (static_cast<uint64_t>(INT64_MAX))) return false;
  }
  out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// Returns the command's exit status: 2 for a usage error, otherwise what the handler reports. The
// handlers rely on the size check made here and do not repeat it.
int SimulatedBus::Control(const std::vector<std::string>& args, std::string& out, std::string& err) {
  if (args.empty()) return UsageError(err, "no command");
  for (const auto& c : Commands()) {
    if (args[0] != c.name) continue;
    if (args.size() < c.minArgs || args.size() > c.maxArgs)
      return UsageError(err, "wrong number of arguments for " + args[0]);
    return (this->*c.handler)(args, out, err);
  }
  return UsageError(err, "unknown command " + args[0]);
}

int SimulatedBus::CmdHelp(const std::vector<std::string>&, std::string& out, std::string&) {
  out = UsageText();
  return 0;
}

int SimulatedBus::CmdPlug(const std::vector<std::string>& args, std::string& out, std::string& err) {
  auto usage = [&](const std::string& why) { return UsageError(err, why); };
  auto num = [&](size_t k, int64_t lo, int64_t hi, int64_t& v) { return NumberArg(args, k, lo, hi, v); };
  // The options first; the device is made only once they all make sense.
  PlugOptions o;
  // Options come in pairs, so k moves by two and a lone last word is reported as lacking its value
  // before its name is looked at. An option given twice keeps the later value.
  for (size_t k = 1; k < args.size(); k += 2) {
    const std::string& opt = args[k];
    if (k + 1 >= args.size()) return usage("missing value for " + opt);
    int64_t v;
    if (opt == "--vendor" || opt == "--product" || opt == "--firmware") {
      if (!num(k + 1, 0, 0xFFFF, v)) return usage("bad number for " + opt + ": " + args[k + 1]);
      (opt == "--vendor" ? o.vendor : opt == "--product" ? o.product : o.firmware) = static_cast<uint32_t>(v);
    } else if (opt == "--location") {
      if (!num(k + 1, 0, 0xFFFFFFFF, v)) return usage("bad number for " + opt + ": " + args[k + 1]);
      o.location = static_cast<uint32_t>(v);
    } else if (opt == "--driver") {
      if (!ParseDriver(args[k + 1], o.driver)) return usage("bad driver: " + args[k + 1]);
    } else if (opt == "--after-reenumerate") {
      if (!ParseDriver(args[k + 1], o.afterReenumerate)) return usage("bad driver: " + args[k + 1]);
    } else if (opt == "--node-driver-type") {
      // The text is limited to 1 to 64 bytes.
      if (args[k + 1].empty() || args[k + 1].size() > 64) return usage("--node-driver-type takes a short text");
      o.nodeDriverType = args[k + 1];
    } else if (opt == "--first-child") {
      if (args[k + 1] != "audio" && args[k + 1] != "interface") return usage("--first-child takes audio or interface");
      o.interfaceFirst = args[k + 1] == "interface";
    } else {
      return usage("unknown option " + opt);
    }
  }
  // The new id is the whole output, so a script can pass it straight to the other commands.
  out = std::to_string(Plug(o).id) + "\n";
  return 0;
}

int SimulatedBus::CmdList(const std::vector<std::string>&, std::string& out, std::string&) {
  std::string s = "[";
  bool first = true;
  // An unplugged device stays in fDevices with present false, so it is skipped here. For that
  // reason the comma depends on the first device printed, not on the first one visited.
  for (const auto& [id, d] : fDevices) {
    if (!d.present) continue;
    if (!first) s += ",";
    first = false;
    s += DeviceJson(d);
  }
  out = s + "]\n";
  return 0;
}

// Returns null with err filled in. The handlers then call NoDevice for the matching status, so the
// two functions must agree on what counts as a number.
Device* SimulatedBus::FindDevice(const std::string& idText, std::string& err) {
  int64_t id;
  if (!ParseNumber(idText, id)) {
    UsageError(err, "not a device id: " + idText);
    return nullptr;
  }
  // Checked before the cast to 32 bits, which would otherwise turn 4294967297 into 1 and pick
  // another device.
  if (id <= 0 || id > UINT32_MAX) {
    err = "not a device id: " + idText + "\n";
    return nullptr;
  }
  Device* d = DeviceOf(static_cast<uint32_t>(id));
  if (d == nullptr) err = "no such device: " + idText + "\n";
  return d;
}

// The status of a command whose device was not found: a usage error for
// text that is no number, a failure for a number that names no device.
static int NoDevice(const std::vector<std::string>& args) {
  int64_t probe;
  // "abc" gives 2; "0" or an id that names no device gives 1, since the text itself was a number.
  return ParseNumber(args[1], probe) ? 1 : 2;
}

int SimulatedBus::CmdShow(const std::vector<std::string>& args, std::string& out, std::string& err) {
  Device* d = FindDevice(args[1], err);
  if (d == nullptr) return NoDevice(args);
  out = DeviceJson(*d) + "\n";
  return 0;
}

int SimulatedBus::CmdUnplug(const std::vector<std::string>& args, std::string&, std::string& err) {
  Device* d = FindDevice(args[1], err);
  if (d == nullptr) return NoDevice(args);
  // FindDevice also returns devices that have been unplugged, so a second `unplug` of the same id
  // has to be turned down here.
  if (!d->present) {
    err = "device " + args[1] + " is not plugged\n";
    return 1;
  }
  Unplug(*d);
  return 0;
}

int SimulatedBus::CmdSetLevel(const std::vector<std::string>& args, std::string&, std::string& err) {
  auto usage = [&](const std::string& why) { return UsageError(err, why); };
  auto num = [&](size_t k, int64_t lo, int64_t hi, int64_t& v) { return NumberArg(args, k, lo, hi, v); };
  Device* dev = FindDevice(args[1], err);
  if (dev == nullptr) return NoDevice(args);
  Device& d = *dev;
  int64_t index, value;
  if (!num(2, 0, 2, index)) return usage("level index must be 0, 1 or 2");
  // The range covers both the signed and the unsigned spelling of a 16-bit value. 65280 (0xFF00)
  // and -256 have the same low 16 bits, and both are stored as -256.
  if (!num(3, -32768, 65535, value)) return usage("level value must fit 16 bits");
  d.levels[index] = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
  Log("device %u: level %d turned at the device to %d", d.id, static_cast<int>(index), d.levels[index]);
  return 0;
}

int SimulatedBus::CmdStream(const std::vector<std::string>& args, std::string&, std::string& err) {
  Device* dev = FindDevice(args[1], err);
  if (dev == nullptr) return NoDevice(args);
  Device& d = *dev;
  int64_t rate;
  if (!NumberArg(args, 2, 0, 0xFFFFFFFF, rate)) return UsageError(err, "bad rate: " + args[2]);
  d.sampleRate = static_cast<uint32_t>(rate);
  // A rate of 0 means stopped. The temporary string behind c_str() lives until Log returns.
  Log("device %u: %s", d.id, rate ? ("streaming at " + std::to_string(rate) + " Hz").c_str() : "stopped streaming");
  return 0;
}

int SimulatedBus::CmdHold(const std::vector<std::string>& args, std::string&, std::string& err) {
  Device* dev = FindDevice(args[1], err);
  if (dev == nullptr) return NoDevice(args);
  Device& d = *dev;
  char* end = nullptr;
  double secs = std::strtod(args[2].c_str(), &end);
  // The first test catches text with no number in it, the second trailing characters. The negated
  // comparison also refuses NaN, which `secs < 0` would let through, and the upper limit of one
  // day refuses infinity and keeps the conversion below in range.
  if (end == args[2].c_str() || *end != '\0' || !(secs >= 0) || secs > 86400)
    return UsageError(err, "bad seconds: " + args[2]);
  // Uses the steady clock, so a change of the system time does not alter the hold. A new hold
  // replaces the former one, and `clear` removes it.
  d.holdUntil = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secs));
  Log("device %u: held open by another client for %.3f s", d.id, secs);
  return 0;
}

int SimulatedBus::CmdPost(const std::vector<std::string>& args, std::string& out, std::string& err) {
  Device* dev = FindDevice(args[1], err);
  if (dev == nullptr) return NoDevice(args);
  Device& d = *dev;
  auto usage = [&](const std::string& why) { return UsageError(err, why); };
  auto num = [&](size_t k, int64_t lo, int64_t hi, int64_t& v) { return NumberArg(args, k, lo, hi, v); };
  // Without VALUE and --size, the entry carries value 0 and has the normal record size.
  int64_t type, value = 0, size = contract::kRecordBytes;
  if (!num(2, 0, 0xFFFFFFFF, type)) return usage("bad type: " + args[2]);
  size_t k = 3;
  // The fourth word is VALUE unless it is --size, so `post 1 5 --size 8` and `post 1 5 7 --size 8`
  // both work.
  if (k < args.size() && args[k] != "--size") {
    if (!num(k, 0, 0xFFFFFFFF, value)) return usage("bad value: " + args[k]);
    ++k;
  }
  if (k < args.size()) {
    // Requires --size and its number to be the last two words; `post 1 5 7 9` fails on the name,
    // and `post 1 5 --size` on the missing number.
    if (args[k] != "--size" || !num(k + 1, 0, 65536, size) || k + 2 != args.size())
      return usage("post ID TYPE [VALUE] [--size N]");
  }
  std::string entry = UcMsg(static_cast<uint32_t>(type), static_cast<uint32_t>(value));
  // Cuts the entry short or pads it with zero bytes, so a listener can be given entries of an
  // unexpected length.
  entry.resize(static_cast<size_t>(size), '\0');
  int posted = 0;
  for (auto& c : fKernel->ConnectionsOf(d.id)) {
    if (!c->alive || !c->HasQueue()) continue;
    // A full queue does not stop the loop; the other connections still get the entry. The status
    // is then 1, while out still holds the number of queues reached.
    if (!c->Enqueue(entry)) {
      err += "a data queue is full\n";
      continue;
    }
    ++posted;
  }
  Log("device %u: posted a type %u entry (%d bytes) to %d queue(s)", d.id, static_cast<uint32_t>(type),
      static_cast<int>(size), posted);
  out = std::to_string(posted) + "\n";
  return err.empty() ? 0 : 1;
}

// A fault that takes no argument tests !hasArg in its own branch, so `refuse-open 5` matches none
// of them and ends in the usage error at the bottom.
int SimulatedBus::CmdFault(const std::vector<std::string>& args, std::string&, std::string& err) {
  Device* dev = FindDevice(args[1], err);
  if (dev == nullptr) return NoDevice(args);
  Device& d = *dev;
  auto usage = [&](const std::string& why) { return UsageError(err, why); };
  auto num = [&](size_t k, int64_t lo, int64_t hi, int64_t& v) { return NumberArg(args, k, lo, hi, v); };
  const std::string& name = args[2];
  bool hasArg = args.size() == 4;
  int64_t v = 0;
  if (name == "refuse-open" && !hasArg) d.faults.refuseOpen = true;
  else if (name == "short-queue") {
    // The minimum of 16 matches the test in QueueBytes, which takes anything smaller as no fault
    // set.
    if (!num(3, 16, 1 << 20, v)) return usage("short-queue takes a byte count (16 or more)");
    d.faults.shortQueue = static_cast<uint32_t>(v);
  } else if (name == "no-provider" && !hasArg) {
    d.faults.noProvider = true;
    // The flag only affects later attachments, so a provider that already exists has to be removed
    // as well.
    RemoveProvider(d);
  } else if (name == "reenumerate-fails") {
    // Codes may be written signed or unsigned: -1 and 0xFFFFFFFF both end up as -1. With no
    // argument, the code is kNotResponding.
    if (hasArg && !num(3, INT32_MIN, UINT32_MAX, v)) return usage("bad code: " + args[3]);
    d.faults.reenumerateFails = hasArg ? static_cast<int32_t>(static_cast<uint32_t>(v)) : kNotResponding;
  } else if (name == "destroy-plugin-fails") {
    if (!num(3, INT32_MIN, UINT32_MAX, v)) return usage("destroy-plugin-fails takes a code");
    d.faults.destroyPlugInFails = static_cast<int32_t>(static_cast<uint32_t>(v));
  } else if (name == "corrupt-queue") {
    // Writes an inconsistent header into every open data queue of the
    // device, as a broken driver might, and wakes each listener to find it.
    const std::string kind = hasArg ? args[3] : "unaligned-head";
    if (kind != "unaligned-head" && kind != "head-past-end" && kind != "tail-past-end" &&
        kind != "size-past-mapping")
      return usage("corrupt-queue takes unaligned-head, head-past-end, tail-past-end or size-past-mapping");
    for (auto& c : fKernel->ConnectionsOf(d.id)) {
      if (!c->HasQueue()) continue;
      auto* header = static_cast<uint32_t*>(c->queue.mapping.data());  // {queueSize, head, tail}
      const size_t mapped = c->queue.mapping.size();
      // Taken from the mapping and not from the header, whose size field an earlier
      // `size-past-mapping` may have changed.
      const auto queueSize = static_cast<uint32_t>(mapped - kQueueHeaderBytes);
      // Puts the head two bytes after the tail, so it is off a four-byte boundary when the tail is
      // on one, and the queue does not look empty. With the tail at 40 in a 1024-byte queue, the
      // head becomes 42.
      if (kind == "unaligned-head") header[1] = (header[2] + 2) % queueSize;
      else if (kind == "head-past-end") header[1] = queueSize + 4;
      else if (kind == "tail-past-end") header[2] = queueSize + 4;
      else header[0] = static_cast<uint32_t>(mapped);
      c->Wake();
    }
  } else if (name == "vanish-after-open" && !hasArg) d.faults.vanishAfterOpen = true;
  else if (name == "die-on-call" && !hasArg) d.faults.dieOnCall = true;
  else if (name == "ignore-end-listeners" && !hasArg) d.faults.ignoreEndListeners = true;
  else if (name == "clear" && !hasArg) {
    // Read before the reset wipes it. Only a provider removed by the fault is put back; restoring
    // without this test would attach a second one. Queue headers already changed by
    // `corrupt-queue` are left as they are.
    bool hadNoProvider = d.faults.noProvider;
    d.faults = Faults{};
    d.holdUntil = {};
    if (hadNoProvider) RestoreProvider(d);
  } else return usage("unknown fault or wrong argument: " + name);
  Log("device %u: fault %s%s%s", d.id, name.c_str(), hasArg ? " " : "", hasArg ? args[3].c_str() : "");
  return 0;
}

}  // namespace orletsim
