// Which programs carry out a privileged launch for a caller that is not
// root: the launcher (PkexecLauncher.cpp: the system's pkexec) authenticates
// the caller and starts, as root, the tool runner (ToolRunnerPath.cpp: the
// installed run-privileged-tool), which the project's polkit action names,
// so that the action decides and its message is the one shown. The runner
// then runs the tool. A test build links object files of its own that
// answer with scripted stand-ins; nothing at run time can point a build
// anywhere else.
#pragma once

const char* AuthorizationPrivilegedLauncherPath();
const char* AuthorizationToolRunnerPath();
