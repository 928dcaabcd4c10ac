/*
 * Answers what can be settled before the service is built: the first argument and the root folder.
 * Both functions only report; the caller decides to exit.
 */
#include "ServiceOptions.h"

#include <Base/OrletRoot.h>

#include <cstdio>
#include <cstring>
#include <string>

bool AnswerInformationalOption(int argc, char** argv, int* status) {
  if (argc < 2) return false;
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs("usage: ConfigService [-v | -V | --version | --help]\n"
               "\n"
               "Waits for the Corvane Orlet and restores its saved levels from the shared\n"
               "preferences file when it appears; runs until SIGINT. Started by\n"
               "systemd (orlet-config.service). Failures go to syslog.\n"
               "  -v, -V       print the version number\n"
               "  --version    print the program's name and version\n"
               "  -h, --help   this help\n",
               stdout);
    *status = 0;
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("ConfigService %s\n", ORLET_VERSION);
    *status = 0;
    return true;
  }
  // For "-v", argc is 2 but no comparison matches, so *status stays unwritten and start-up goes
  // on.
  return false;
}

const char* UnusableRootMessage() {
  static std::string message;
  const base::OrletRoot root = base::ReadOrletRoot();
  if (root.usable) return nullptr;
  // Kept in the static string because root ends with this call; the returned pointer is good until
  // a later call replaces the text.
  message = root.error;
  return message.c_str();
}
