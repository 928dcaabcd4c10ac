// Which program carries out a privileged launch for a caller that is not
// root. The library's own answer (PkexecLauncher.cpp) is the system's
// pkexec. A test build links an object file of its own that answers with a
// scripted stand-in; nothing at run time can point a build anywhere else.
#pragma once

const char* AuthorizationPrivilegedLauncherPath();
