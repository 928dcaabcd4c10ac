/*
 * Makes one folder, or a whole path from the outermost in, and reports the first error number met.
 * MakeFolders sends each prefix through MakeFolder, which sets the mode only on a folder its own
 * mkdir made.
 */
#include <Base/MakeFolders.h>

#include <Base/UniqueFD.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace base {
namespace {

int SetFolderMode(const char* path, mode_t mode) {
  // Through a descriptor with O_NOFOLLOW, so a symbolic link put at path after the mkdir fails
  // here instead of having its target's mode changed.
  UniqueFD fd(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  const int error = fchmod(fd.get(), mode) == 0 ? 0 : errno;
  if (fd.Close() != 0 && error == 0) return errno;
  return error;
}

int StandingFolder(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

int MakeFolder(const char* path, mode_t mode) {
  if (mkdir(path, mode) == 0) return SetFolderMode(path, mode);
  if (errno != EEXIST) return errno;
  return StandingFolder(path);
}

int MakeFolders(const char* path, mode_t mode) {
  if (StandingFolder(path) == 0) return 0;
  const std::string whole(path);
  if (whole.empty()) return ENOENT;
  // Each prefix that ends before a separator, then the whole path; the
  // root and repeated separators make no empty names.
  for (size_t slash = whole.find('/', 1);; slash = whole.find('/', slash + 1)) {
    const std::string folder = whole.substr(0, slash);
    // "/a//b/" gives "/a", "/a/" (skipped), "/a//b" and "/a//b/" (skipped).
    if (!folder.empty() && folder.back() != '/') {
      if (const int error = MakeFolder(folder.c_str(), mode)) return error;
    }
    if (slash == std::string::npos) return 0;
  }
}

}  // namespace base
