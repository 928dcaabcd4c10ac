// The file-system root below which the system's folders hang.
//
// ORLET_ROOT names it, so that tests and the demonstration stage a whole
// system in a temporary folder; unset or empty it is the real root. Every
// program and library reads it through this one function, so that each of
// them refuses the same roots with the same words: a relative path (which
// would mean something different in each working directory) and a path that
// is not an existing folder.
#pragma once

#include <string>

namespace base {

struct OrletRoot {
  // True when the root can be used; `path` is then the root without trailing
  // separators, "" for the real root, so that "/var/lib" can be appended.
  bool usable = false;
  std::string path;
  // Why it cannot be used, as one sentence without the program's name:
  // "ORLET_ROOT must be an absolute path to a folder, not 'x'".
  std::string error;
};

// Reads ORLET_ROOT now; every call looks again, so a test may change it.
OrletRoot ReadOrletRoot();

}  // namespace base
