#include <Carbon/Folders.h>

#include <Base/MakeFolders.h>
#include <Base/OrletRoot.h>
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
  // One that someone else makes meanwhile is taken if it is a folder.
  const int error = base::MakeFolder(path.c_str(), mode);
  if (error != 0) return ErrorFromErrno(error);
  return noErr;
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

// One of the account's XDG base folders: the variable when it holds an
// absolute path (a relative one is to be ignored), else the fallback below
// the home folder. The steps to make it, from the first folder below the
// starting point, go into `chain`; the XDG rules give each one mode 0700.
OSErr XdgBaseFolder(const char* variable, const char* fallback, std::string& start,
                    std::vector<Step>& chain) {
  std::string base;
  if (AbsoluteFromEnvironment(variable, base)) {
    start = base.substr(0, base.rfind('/'));
    chain.push_back({base, 0700});
    return noErr;
  }
  const OSErr error = HomeFolder(start);
  if (error != noErr) return error;
  std::string path = start;
  for (const char* part = fallback; *part != '\0';) {
    const char* slash = std::strchr(part + 1, '/');
    const size_t length = slash != nullptr ? static_cast<size_t>(slash - part) : std::strlen(part);
    path.append(part, length);
    chain.push_back({path, 0700});
    part += length;
  }
  return noErr;
}

// The root (ORLET_ROOT, or "" for /) below which the system's folders lie.
OSErr SystemRoot(std::string& root) {
  const base::OrletRoot found = base::ReadOrletRoot();
  if (!found.usable) return paramErr;
  root = found.path;
  return noErr;
}

// Where a folder lies, and the folders to make on the way to it: `start` is
// never made (the root, the home), each step of `chain` may be; the last
// step is the folder itself.
struct Place {
  std::string start;
  std::vector<Step> chain;
};

// $ORLET_ROOT/var/lib/orlet: the package makes it, but a staged root may
// lack it. Every account writes in it, and the sticky bit keeps them from
// removing each other's files, as in /tmp.
OSErr VariableDataPlace(Place& place) {
  if (const OSErr error = SystemRoot(place.start); error != noErr) return error;
  const std::string& root = place.start;
  place.chain = {{root + "/var", 0755}, {root + "/var/lib", 0755}, {root + "/var/lib/orlet", 01777}};
  return noErr;
}

// Kernel extensions are installed at run time (orletsim install-driver), so
// they are variable data, not part of /usr.
OSErr ExtensionsPlace(Place& place) {
  if (const OSErr error = VariableDataPlace(place); error != noErr) return error;
  place.chain.push_back({place.chain.back().path + "/Extensions", 0755});
  return noErr;
}

// Panes that a package installs for every account.
OSErr LocalPanesPlace(Place& place) {
  if (const OSErr error = SystemRoot(place.start); error != noErr) return error;
  const std::string& root = place.start;
  place.chain = {{root + "/usr", 0755}, {root + "/usr/lib", 0755}, {root + "/usr/lib/orlet", 0755},
                 {root + "/usr/lib/orlet/PreferencePanes", 0755}};
  return noErr;
}

// The account's own folders: its Library is split the XDG way, settings
// below the configuration home, panes and other data below the data home.
OSErr UserPlace(OSType folderType, Place& place) {
  const bool configuration = folderType == kDomainTopLevelFolderType || folderType == kPreferencesFolderType;
  const OSErr error = configuration ? XdgBaseFolder("XDG_CONFIG_HOME", "/.config", place.start, place.chain)
                                    : XdgBaseFolder("XDG_DATA_HOME", "/.local/share", place.start, place.chain);
  if (error != noErr) return error;
  const std::string base = place.chain.back().path;
  // Application Support holds a sub-folder per maker: the data home is
  // that folder already.
  if (folderType == kApplicationSupportFolderType) return noErr;
  place.chain.push_back({base + "/orlet", 0700});
  if (folderType == kPreferencesFolderType) place.chain.push_back({base + "/orlet/Preferences", 0700});
  if (folderType == kPreferencePanesFolderType) place.chain.push_back({base + "/orlet/PreferencePanes", 0755});
  return noErr;
}

// $XDG_RUNTIME_DIR, the account's own, holds TemporaryItems; without it
// $TMPDIR (or /tmp) holds one folder per account, TemporaryItems.<uid>. That
// base is usually open to every account, so the folder is accepted only when
// it is a real folder (not a link) of the real user, closed to everyone else.
void TemporaryPlace(std::string& base, std::string& path) {
  if (AbsoluteFromEnvironment("XDG_RUNTIME_DIR", base)) {
    path = base + "/TemporaryItems";
  } else {
    if (!AbsoluteFromEnvironment("TMPDIR", base)) base = "/tmp";
    path = base + "/TemporaryItems." + std::to_string(getuid());
  }
}

OSErr TemporaryFolder(bool create, std::string& path) {
  std::string base;
  const uid_t uid = getuid();
  TemporaryPlace(base, path);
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

// The place of a folder that the chain rules cover (all but the temporary
// items); fnfErr for a domain and type this stand-in does not know.
OSErr PlaceOf(FSVolumeRefNum vRefNum, OSType folderType, Place& place) {
  if (vRefNum == kOnAppropriateDisk && folderType == kSharedUserDataFolderType) return VariableDataPlace(place);
  if (vRefNum == kSystemDomain && folderType == kExtensionFolderType) return ExtensionsPlace(place);
  if (vRefNum == kLocalDomain && folderType == kPreferencePanesFolderType) return LocalPanesPlace(place);
  if (vRefNum == kUserDomain &&
      (folderType == kDomainTopLevelFolderType || folderType == kPreferencesFolderType ||
       folderType == kApplicationSupportFolderType || folderType == kPreferencePanesFolderType))
    return UserPlace(folderType, place);
  return fnfErr;
}

}  // namespace

OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
  if (foundRef == nullptr) return paramErr;
  const bool create = createFolder != kDontCreateFolder;
  std::string path;
  OSErr error = noErr;
  if (vRefNum == kUserDomain && folderType == kTemporaryFolderType) {
    error = TemporaryFolder(create, path);
  } else {
    Place place;
    error = PlaceOf(vRefNum, folderType, place);
    if (error == noErr) {
      path = place.chain.back().path;
      error = EnsureChain(place.start, place.chain, create);
    }
  }
  if (error != noErr) return error;
  // The folder was just seen to exist, so the reference is made directly.
  if (path.empty()) path = "/";
  if (path.size() >= kFSRefPathCapacity) return paramErr;
  std::memcpy(foundRef->path, path.c_str(), path.size() + 1);
  return noErr;
}

OSErr FolderLocation(FSVolumeRefNum vRefNum, OSType folderType, std::string& path) {
  if (vRefNum == kUserDomain && folderType == kTemporaryFolderType) {
    std::string base;
    TemporaryPlace(base, path);
    return noErr;
  }
  Place place;
  const OSErr error = PlaceOf(vRefNum, folderType, place);
  if (error != noErr) return error;
  path = place.chain.back().path;
  if (path.empty()) path = "/";
  return noErr;
}
