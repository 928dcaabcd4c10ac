/*
 * Turns ORLET_ROOT into a prefix for absolute paths, or into an error sentence when it names no
 * usable folder.
 */
#include <Base/OrletRoot.h>

#include <sys/stat.h>

#include <cstdlib>

namespace base {

OrletRoot ReadOrletRoot() {
  OrletRoot root;
  const char* value = std::getenv("ORLET_ROOT");
  if (value == nullptr || value[0] == '\0') {
    root.usable = true;
    return root;
  }
  struct stat info;
  if (value[0] != '/' || stat(value, &info) != 0 || !S_ISDIR(info.st_mode)) {
    root.error = std::string("ORLET_ROOT must be an absolute path to a folder, not '") + value + "'";
    return root;
  }
  // "/tmp/x//" becomes "/tmp/x", and "/" becomes "", the same as unset.
  root.path = value;
  while (!root.path.empty() && root.path.back() == '/') root.path.pop_back();
  root.usable = true;
  return root;
}

}  // namespace base
