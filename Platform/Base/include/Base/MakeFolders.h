// Making folders with a mode of the caller's choosing. The mode is set
// explicitly after each mkdir, so the process umask (which we never change)
// has no say in who may reach a folder we made; a folder that already
// stands keeps its own mode.
#pragma once

#include <sys/types.h>

namespace base {

// Makes the folder at path with mode, unless a folder stands there already
// (a symbolic link to one counts, as it does for every other caller of the
// path). A folder that another process makes meanwhile is taken as ours.
// Returns 0, ENOTDIR when something other than a folder stands at path, or
// the error number of the call that failed.
int MakeFolder(const char* path, mode_t mode);

// The same for path and every missing folder on the way to it, from the
// outermost in; each folder made gets mode. When path itself stands, one
// stat is the whole cost.
int MakeFolders(const char* path, mode_t mode);

}  // namespace base
