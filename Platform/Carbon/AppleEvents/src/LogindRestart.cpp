#include "LogindRestart.h"

#include <Carbon/AppleEvents.h>

#include <systemd/sd-bus.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kObject = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageReleaser {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
using Message = std::unique_ptr<sd_bus_message, MessageReleaser>;

struct BusError {
  sd_bus_error error{};  // the empty error, as SD_BUS_ERROR_NULL
  ~BusError() { sd_bus_error_free(&error); }
};

// A failed call on the bus, in the codes of the Apple event's sender.
OSErr ErrorOfCall(int result, const sd_bus_error& error) {
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    return procNotFound;
  }
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_AUTH_FAILED) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED)) {
    return errAEPrivilegeError;
  }
  if (result == -ETIMEDOUT || sd_bus_error_has_name(&error, SD_BUS_ERROR_TIMEOUT) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY)) {
    return errAETimeout;
  }
  if (result == -ECONNRESET || result == -ENOTCONN || result == -EPIPE) return connectionInvalid;
  return errAEEventNotHandled;
}

OSErr NewCall(sd_bus* bus, const char* member, Message& out) {
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_method_call(bus, &message, kService, kObject, kManager, member) < 0) {
    return errAEEventNotHandled;
  }
  out.reset(message);
  return noErr;
}

// logind's answer to CanReboot: whether to go on and ask for the reboot.
OSErr CheckCanReboot(sd_bus* bus, bool interactive, uint64_t timeout) {
  Message call;
  if (const OSErr error = NewCall(bus, "CanReboot", call); error != noErr) return error;
  BusError error;
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call(bus, call.get(), timeout, &error.error, &reply);
  if (result < 0) return ErrorOfCall(result, error.error);
  Message held(reply);
  const char* answer = nullptr;
  if (sd_bus_message_read(reply, "s", &answer) < 0 || answer == nullptr) return errAEEventNotHandled;
  if (std::strcmp(answer, "yes") == 0) return noErr;
  if (std::strcmp(answer, "challenge") == 0) return interactive ? OSErr{noErr} : OSErr{errAENoUserInteraction};
  if (std::strcmp(answer, "no") == 0) return errAEPrivilegeError;
  return errAEEventNotHandled;  // "na", or an answer logind does not document
}

// How long a send without reply waits on the caller's thread for Reboot's
// answer, so that a refusal that comes at once is the sender's error; an
// answer that takes longer (logind asks the user to authenticate) is awaited
// by an answer keeper thread.
constexpr uint64_t kNoReplyGraceMicroseconds = 2'000'000;
// How long the connection is kept for Reboot's answer when the sender named
// no timeout of its own: time for a user to type a password.
constexpr uint64_t kNoReplyAnswerLimitMicroseconds = 120'000'000;

// Reboot's answer, filled in by the bus library's callback.
struct RebootAnswer {
  bool arrived = false;
  OSErr error = noErr;
};

int OnRebootAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* answer = static_cast<RebootAnswer*>(userdata);
  answer->arrived = true;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  answer->error = error == nullptr ? OSErr{noErr} : ErrorOfCall(-sd_bus_message_get_errno(reply), *error);
  return 0;
}

uint64_t Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Works the connection until the answer has arrived (true) or `deadline`
// (CLOCK_MONOTONIC microseconds) has passed (false). A connection that
// breaks is an answer: connectionInvalid.
bool AwaitAnswer(sd_bus* bus, RebootAnswer& answer, uint64_t deadline) {
  while (!answer.arrived) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) {
      answer = {true, connectionInvalid};
      break;
    }
    if (processed > 0) continue;
    const uint64_t now = Now();
    if (now >= deadline) return false;
    if (sd_bus_wait(bus, deadline - now) < 0) {
      answer = {true, connectionInvalid};
      break;
    }
  }
  return true;
}

// A connection whose Reboot has not been answered yet, and the answer slot
// its callback fills in. The connection goes before the answer.
struct PendingReboot {
  std::unique_ptr<RebootAnswer> answer;
  Bus bus;
};

// Keeps pending connections open on threads of their own until logind has
// answered (the call's timeout bounds that): logind checks the caller by its
// bus name, so a connection closed early can lose the reboot. A refusal that
// comes then is reported on standard error, the sender having returned. At
// exit the process waits for these threads.
class AnswerKeeper {
 public:
  static AnswerKeeper& Shared() {
    static AnswerKeeper keeper;
    return keeper;
  }
  ~AnswerKeeper() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(fMutex);
      threads.swap(fThreads);
    }
    for (std::thread& thread : threads) thread.join();
  }
  void Keep(PendingReboot pending) {
    std::lock_guard lock(fMutex);
    fThreads.emplace_back([pending = std::move(pending)]() mutable {
      AwaitAnswer(pending.bus.get(), *pending.answer, UINT64_MAX);
      if (pending.answer->error != noErr)
        std::fprintf(stderr, "The restart did not happen: logind answered with error %d\n",
                     static_cast<int>(pending.answer->error));
      pending.bus.reset();
    });
  }

 private:
  std::mutex fMutex;
  std::vector<std::thread> fThreads;
};

}  // namespace

OSErr RestartThroughLogind(bool waitForAnswer, bool interactive, uint64_t timeout) {
  sd_bus* opened = nullptr;
  if (sd_bus_open_system(&opened) < 0) return connectionInvalid;
  Bus bus(opened);
  // Marks our calls as allowed to make polkit ask the user (the header flag
  // that goes with Reboot's interactive argument).
  if (sd_bus_set_allow_interactive_authorization(bus.get(), interactive ? 1 : 0) < 0) return connectionInvalid;

  if (const OSErr error = CheckCanReboot(bus.get(), interactive, timeout); error != noErr) return error;

  Message call;
  if (const OSErr error = NewCall(bus.get(), "Reboot", call); error != noErr) return error;
  if (sd_bus_message_append(call.get(), "b", interactive ? 1 : 0) < 0) return errAEEventNotHandled;
  if (!waitForAnswer) {
    // Not waiting for the reply still means keeping the connection until
    // logind has answered: a refusal that comes at once is returned, a later
    // answer is awaited off this thread.
    PendingReboot pending{std::make_unique<RebootAnswer>(), nullptr};
    const uint64_t limit = timeout == 0 ? kNoReplyAnswerLimitMicroseconds : timeout;
    const int sent = sd_bus_call_async(bus.get(), nullptr, call.get(), OnRebootAnswer, pending.answer.get(), limit);
    if (sent < 0) return ErrorOfCall(sent, sd_bus_error{});
    const uint64_t grace = Now() + std::min(limit, kNoReplyGraceMicroseconds);
    if (AwaitAnswer(bus.get(), *pending.answer, grace)) return pending.answer->error;
    pending.bus = std::move(bus);
    AnswerKeeper::Shared().Keep(std::move(pending));
    return noErr;
  }
  BusError error;
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call(bus.get(), call.get(), timeout, &error.error, &reply);
  if (result < 0) return ErrorOfCall(result, error.error);
  sd_bus_message_unref(reply);
  return noErr;
}
