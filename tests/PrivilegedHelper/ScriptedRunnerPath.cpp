// A test build's tool runner: the runner built for the test tool
// (ORLET_SCRIPTED_RUNNER names it). Linked as an object ahead of the
// Authorization library, it takes the place of the installed runner.
#include "AuthorizationLauncher.h"

const char* AuthorizationToolRunnerPath() { return ORLET_SCRIPTED_RUNNER; }
