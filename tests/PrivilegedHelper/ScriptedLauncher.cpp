// A test build's privileged launcher: a script that plays the outcome of the
// authentication (ORLET_SCRIPTED_LAUNCHER names it). Linked as an object
// ahead of the Authorization library, it takes the place of pkexec.
#include "AuthorizationLauncher.h"

const char* AuthorizationPrivilegedLauncherPath() { return ORLET_SCRIPTED_LAUNCHER; }
