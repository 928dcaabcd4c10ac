// Kept alone in its own file: a test build replaces exactly this definition
// by linking one of its own ahead of the library (AuthorizationLauncher.h).
#include "AuthorizationLauncher.h"

const char* AuthorizationPrivilegedLauncherPath() { return "/usr/bin/pkexec"; }
