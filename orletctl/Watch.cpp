// orletctl watch: follows the device as the pane's level tick does, every
// 0.1 s, and prints one line for each change. It waits on the interrupt pipe
// between ticks, so it uses no processor while nothing happens and ends
// within a tick of SIGINT.
#include "Commands.h"
#include "DriverAccess.h"
#include "InterruptPipe.h"
#include "Levels.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The pane's level tick.
constexpr auto kLevelTick = std::chrono::milliseconds(100);
// How often a lost connection is tried again. Each try after the first may
// meet a device that has just arrived, so it waits the library's 200 ms
// settle delay: trying at every tick would keep the loop busy.
constexpr auto kReconnectInterval = std::chrono::seconds(1);

class Watcher {
 public:
  Watcher(const Invocation& invocation) : fJson(invocation.json), fRaw(invocation.raw), fLink(true) {}

  // One tick: connect when due, then the status, the rate and the levels.
  void Tick(Clock::time_point now) {
    if (!fLink.IsConnected() && (!fLastAttempt || now - *fLastAttempt >= kReconnectInterval)) {
      const bool retry = fLastAttempt.has_value();
      fLastAttempt = now;
      (void)fLink.Connect(retry);
    }
    UInt32 rate = 0;
    const int status = fLink.ComputeStatus(fDriverInstalled, &rate);
    if (status != fStatus) {
      fStatus = status;
      fRate = rate;
      PrintStatus();
    } else if (status == kDriverStatusStreaming && rate != fRate) {
      fRate = rate;
      PrintRate();
    }
    if (!fLink.IsConnected()) return;
    for (const LevelInfo& level : kLevels) {
      UInt32 value = 0;
      if (!fLink.Model().GetProperty(fLink.Client(), static_cast<SInt32>(level.property), &value)) continue;
      const SInt16 stored = static_cast<SInt16>(value);
      if (fLevels[level.index] != stored) {
        fLevels[level.index] = stored;
        PrintLevel(level, stored);
      }
    }
  }

 private:
  void Emit(const json& event, const std::string& text) {
    const std::string line = (fJson ? event.dump() : text) + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }
  void PrintStatus() {
    const std::string text = StatusText(fStatus, fRate);
    Emit({{"event", "status"}, {"status", fStatus}, {"statusText", text}, {"sampleRate", fRate}},
         "status " + std::to_string(fStatus) + " " + text);
  }
  void PrintRate() {
    const std::string text = StatusText(fStatus, fRate);
    Emit({{"event", "rate"}, {"sampleRate", fRate}, {"statusText", text}},
         "rate " + std::to_string(fRate) + " " + text);
  }
  void PrintLevel(const LevelInfo& level, SInt16 stored) {
    Emit({{"event", "level"}, {"level", level.name}, {"value", LevelJson(level, stored, fRaw)}},
         std::string("level ") + level.name + " " + LevelText(level, stored, fRaw));
  }

  const bool fJson;
  const bool fRaw;
  DriverLink fLink;
  // Tested once, at the start, as the pane tests it at its construction.
  const bool fDriverInstalled = IsDriverInstalled();
  std::optional<Clock::time_point> fLastAttempt;
  int fStatus = 0;  // nothing shown yet
  UInt32 fRate = 0;
  std::optional<SInt16> fLevels[kLevelCount];
};

}  // namespace

CommandResult RunWatch(const Invocation& invocation) {
  InterruptPipe interrupt;
  if (!interrupt.IsReady()) return CommandResult::Failure("could not set up the SIGINT handler");
  if (PingKernel() != KERN_SUCCESS) return CommandResult::Failure(DescribeConnectFailure());

  Watcher watcher(invocation);
  // Ticks keep their cadence however long a tick takes; a tick that falls
  // behind by more than one interval does not try to catch up.
  Clock::time_point next = Clock::now();
  for (;;) {
    watcher.Tick(Clock::now());
    next += kLevelTick;
    const Clock::time_point now = Clock::now();
    if (next < now) next = now;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    if (interrupt.WaitFor(wait)) return CommandResult::Success();
  }
}
