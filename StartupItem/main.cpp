// ConfigService: waits for the Orlet, makes sure the Corvane driver owns it
// and restores its saved levels; runs until SIGINT.
#include "ConfigurationService.h"
#include "ServiceOptions.h"
#include "SignalHandler.h"

#include <CoreFoundation/CoreFoundation.h>

#include <syslog.h>

#include <cstdio>

// The run loop's only source is the arrival monitor's port, so the loop
// ends by itself when there is nothing to watch: the kernel was not there at
// start, or it went away. On the platform the kernel never goes away; here it
// can, and a service that then exited quietly with status 0 would leave the
// devices of a restarted kernel unconfigured. It says so and fails, so that
// its supervisor starts it again.
int main(int argc, char** argv) {
  if (int status = 0; AnswerInformationalOption(argc, argv, &status)) return status;
  // Its folders hang below ORLET_ROOT: a root that would give other paths
  // than every other program's is refused, as they refuse it, with the same
  // line on standard error (so syslog's copy stays off it).
  if (const char* why = UnusableRootMessage()) {
    std::fprintf(stderr, "ConfigService: %s\n", why);
    openlog("ConfigService", LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s", why);
    closelog();
    return 1;
  }
  // Also on standard error: where no syslog daemon listens (a container),
  // that is where the messages are seen, and the journal takes both.
  openlog("ConfigService", LOG_PID | LOG_PERROR, LOG_DAEMON);
  InstallSignalHandler();
  int status = 0;
  if (auto service = ConfigurationService::initArg(argc, argv)) {
    const bool watching = service->IsWatching();
    if (!watching) {
      const char* why = service->GetWatchError();
      syslog(LOG_ERR, kKernelAbsentMessage, why != nullptr ? why : "no notification\n");
      status = 1;
    } else {
      CFRunLoopRun();
      if (!WasInterrupted()) {
        syslog(LOG_ERR, "%s", kKernelLostMessage);
        status = 1;
      }
    }
    service.reset();
  }
  closelog();
  return status;
}
