#include <Carbon/Folders.h>

#include <Base/UniqueFD.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The platform's codes for these; MacTypes.h does not carry them.
constexpr OSErr kPermErr = -54;
constexpr OSErr kIoErr = -36;

OSErr ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return fnfErr;
    case ENOTDIR:
      return dirNFErr;
    case EACCES:
    case EPERM:
    case EROFS:
      return kPermErr;
    case ENAMETOOLONG:
      return paramErr;
    default:
      return kIoErr;
  }
}

// An absolute path from the environment, without trailing separators; the
// root folder becomes the empty string so that "/Users" can be appended.
bool AbsoluteFromEnvironment(const char* name, std::string& out) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return false;
  out = value;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return true;
}

// Gives a folder we just made its mode explicitly, so the process umask
// (which we never change) has no say in who may reach it.
OSErr SetFolderMode(const std::string& path, mode_t mode, bool chownToRealUser) {
  base::UniqueFD fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return ErrorFromErrno(errno);
  OSErr result = noErr;
  if (chownToRealUser && fchown(fd.get(), getuid(), getgid()) != 0) result = ErrorFromErrno(errno);
  if (result == noErr && fchmod(fd.get(), mode) != 0) result = ErrorFromErrno(errno);
  if (fd.Close() != 0 && result == noErr) result = kIoErr;
  return result;
}

// Makes sure a folder stands at path; makes it with the given mode when it is
// missing and creation was asked for. Follows a symbolic link to a folder, as
// the platform does for these locations.
OSErr EnsureFolder(const std::string& path, bool create, mode_t mode) {
  if (path.empty()) return noErr;  // the root folder
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode) ? noErr : dirNFErr;
  if (errno != ENOENT) return ErrorFromErrno(errno);
  if (!create) return fnfErr;
  if (mkdir(path.c_str(), mode) != 0) {
    if (errno != EEXIST) return ErrorFromErrno(errno);
    // Someone else made it meanwhile; take what is there if it is a folder.
    if (stat(path.c_str(), &info) != 0) return ErrorFromErrno(errno);
    return S_ISDIR(info.st_mode) ? noErr : dirNFErr;
  }
  return SetFolderMode(path, mode, false);
}

struct Step {
  std::string path;
  mode_t mode;
};

// Makes sure each folder of a chain stands, from the outermost in. The
// common case, where the innermost already exists, costs one stat.
OSErr EnsureChain(const std::string& start, const std::vector<Step>& chain, bool create) {
  struct stat info;
  if (!chain.empty() && stat(chain.back().path.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode) ? noErr : dirNFErr;
  // The starting point is configuration or the account's own: never made.
  OSErr error = EnsureFolder(start, false, 0);
  for (const Step& step : chain) {
    if (error != noErr) break;
    error = EnsureFolder(step.path, create, step.mode);
  }
  return error;
}

OSErr HomeFolder(std::string& home) {
  if (AbsoluteFromEnvironment("HOME", home)) return noErr;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size < 1024) size = 16384;
  std::vector<char> buffer(static_cast<size_t>(size));
  struct passwd entry;
  struct passwd* found = nullptr;
  const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return fnfErr;
  home = found->pw_dir;
  while (!home.empty() && home.back() == '/') home.pop_back();
  return noErr;
}

OSErr SharedFolder(bool create, std::string& path) {
  std::string root;
  if (std::getenv("ORLET_ROOT") != nullptr && std::getenv("ORLET_ROOT")[0] != '\0') {
    if (!AbsoluteFromEnvironment("ORLET_ROOT", root)) return paramErr;
  }
  path = root + "/Users/Shared";
  // Every account writes in Shared, and the sticky bit keeps them from
  // removing each other's files: the platform's own shared folder has this mode.
  return EnsureChain(root, {{root + "/Users", 0755}, {path, 01777}}, create);
}

OSErr UserFolder(OSType folderType, bool create, std::string& path) {
  std::string home;
  const OSErr error = HomeFolder(home);
  if (error != noErr) return error;
  if (folderType == kDomainTopLevelFolderType) {
    path = home.empty() ? "/" : home;
    return EnsureChain(home, {}, false);
  }
  const std::string library = home + "/Library";
  if (folderType == kPreferencesFolderType) {
    path = library + "/Preferences";
    return EnsureChain(home, {{library, 0700}, {path, 0700}}, create);
  }
  path = library + "/Application Support";
  return EnsureChain(home, {{library, 0700}, {path, 0755}}, create);
}

// $TMPDIR (or /tmp) holds one folder per account, TemporaryItems.<uid>. The
// base is usually open to every account, so the folder is accepted only when
// it is a real folder (not a link) of the real user, closed to everyone else.
OSErr TemporaryFolder(bool create, std::string& path) {
  std::string base;
  if (!AbsoluteFromEnvironment("TMPDIR", base)) base = "/tmp";
  const uid_t uid = getuid();
  path = base + "/TemporaryItems." + std::to_string(uid);
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return ErrorFromErrno(errno);
    OSErr error = EnsureFolder(base, false, 0);
    if (error != noErr) return error;
    if (!create) return fnfErr;
    if (mkdir(path.c_str(), 0700) != 0) {
      if (errno != EEXIST) return ErrorFromErrno(errno);
    } else {
      // A set-user-ID program makes it for the account it runs for.
      error = SetFolderMode(path, 0700, geteuid() != uid);
      if (error != noErr) return error;
    }
    if (lstat(path.c_str(), &info) != 0) return ErrorFromErrno(errno);
  }
  if (S_ISLNK(info.st_mode)) return kPermErr;
  if (!S_ISDIR(info.st_mode)) return dirNFErr;
  if (info.st_uid != uid || (info.st_mode & 077) != 0) return kPermErr;
  return noErr;
}

}  // namespace

OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
  if (foundRef == nullptr) return paramErr;
  const bool create = createFolder != kDontCreateFolder;
  std::string path;
  OSErr error = fnfErr;
  if (vRefNum == kOnAppropriateDisk && folderType == kSharedUserDataFolderType) {
    error = SharedFolder(create, path);
  } else if (vRefNum == kUserDomain &&
             (folderType == kDomainTopLevelFolderType || folderType == kPreferencesFolderType ||
              folderType == kApplicationSupportFolderType)) {
    error = UserFolder(folderType, create, path);
  } else if (vRefNum == kUserDomain && folderType == kTemporaryFolderType) {
    error = TemporaryFolder(create, path);
  }
  if (error != noErr) return error;
  // The folder was just seen to exist, so the reference is made directly.
  if (path.size() >= kFSRefPathCapacity) return paramErr;
  std::memcpy(foundRef->path, path.c_str(), path.size() + 1);
  return noErr;
}
