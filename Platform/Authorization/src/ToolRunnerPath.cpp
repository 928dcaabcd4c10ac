// Kept alone in its own file, like the launcher's: a test build replaces
// exactly this definition by linking one of its own ahead of the library.
#include "AuthorizationLauncher.h"

const char* AuthorizationToolRunnerPath() { return ORLET_TOOL_RUNNER; }
