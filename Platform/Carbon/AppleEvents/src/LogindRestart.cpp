#include "LogindRestart.h"

#include <Carbon/AppleEvents.h>

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <memory>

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
    if (sd_bus_message_set_expect_reply(call.get(), 0) < 0) return errAEEventNotHandled;
    const int sent = sd_bus_send(bus.get(), call.get(), nullptr);
    if (sent < 0) return ErrorOfCall(sent, sd_bus_error{});
    // The call must have left before the connection closes.
    const int flushed = sd_bus_flush(bus.get());
    return flushed < 0 ? ErrorOfCall(flushed, sd_bus_error{}) : OSErr{noErr};
  }
  BusError error;
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call(bus.get(), call.get(), timeout, &error.error, &reply);
  if (result < 0) return ErrorOfCall(result, error.error);
  sd_bus_message_unref(reply);
  return noErr;
}
