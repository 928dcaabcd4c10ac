// ConfigService: waits for the Orlet, makes sure the Corvane driver owns it
// and restores its saved levels; runs until SIGINT.
#include "ConfigurationService.h"
#include "SignalHandler.h"

#include <CoreFoundation/CoreFoundation.h>

#include <syslog.h>

int main(int argc, char** argv) {
  openlog("ConfigService", LOG_PID, LOG_DAEMON);
  InstallSignalHandler();
  if (auto service = ConfigurationService::initArg(argc, argv)) {
    CFRunLoopRun();
    service.reset();
  }
  closelog();
  return 0;
}
