// NSFileManager on POSIX calls.
#include <Foundation/NSFileManager.h>

#include <Base/UniqueDIR.h>
#include <Base/UniqueFD.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// Removes what is at `name` inside the folder `dirFd` without following
// symbolic links, so that a link inside a removed folder never leads the
// removal outside it.
bool RemoveAt(int dirFd, const char* name) {
  struct stat info {};
  if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
  base::UniqueFD fd(::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  base::UniqueDIR dir(::fdopendir(fd.get()));
  if (!dir) return false;
  (void)fd.Release();  // the stream owns the descriptor now
  bool ok = true;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    ok = RemoveAt(::dirfd(dir.get()), child.c_str()) && ok;
  }
  dir.reset();  // closed before the folder itself goes
  return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 && ok;
}

}  // namespace

NSFileManager* NSFileManager::defaultManager() {
  static NSFileManager* manager = new NSFileManager;
  return manager;
}

bool NSFileManager::fileExistsAtPath(const NSString& path) const { return fileExistsAtPath(path, nullptr); }

bool NSFileManager::fileExistsAtPath(const NSString& path, bool* isDirectory) const {
  if (path.isNil() || path.length() == 0) return false;
  struct stat info {};
  if (::stat(path.UTF8String().c_str(), &info) != 0) return false;
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

std::optional<std::vector<NSString>> NSFileManager::directoryContentsAtPath(const NSString& path) const {
  if (path.isNil()) return std::nullopt;
  const base::UniqueDIR dir(::opendir(path.UTF8String().c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<NSString> result;
  result.reserve(names.size());
  for (const std::string& name : names) result.emplace_back(name);
  return result;
}

bool NSFileManager::removeFileAtPath(const NSString& path, id handler) const {
  if (path.isNil() || path.length() == 0 || handler != nullptr) return false;
  std::string target = path.UTF8String();
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  // Work relative to the parent folder so that the last component itself is
  // never followed if it is a link.
  const size_t slash = target.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  const base::UniqueFD parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd) return false;
  struct stat info {};
  const bool exists = ::fstatat(parentFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  const bool ok = exists && RemoveAt(parentFd.get(), name.c_str());
  return ok;
}
