// File Manager stand-in: see Carbon/Files.h.

#include <Carbon/Files.h>

#include <Base/UniqueFD.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Carries out File Manager calls on POSIX paths held in FSRefs, keeping no state between calls.
// The calls that take a parent and a name run them through ChildPath, which checks both and joins
// them into one path, and StoreRef hands that path back only after the object was found or made.
// The calls that take an existing reference start with ValidRef and then lstat, so they act on the
// object itself. System failures become File Manager results through FromErrno, which needs errno
// before another call can change it.
constexpr unsigned long kMaxNameUnits = 255;

OSErr FromErrno(int error) {
  switch (error) {
    case ENOENT:
      return fnfErr;
    case EEXIST:
      return dupFNErr;
    case ENOTDIR:
      return dirNFErr;
    case ENOTEMPTY:
      return fBsyErr;
    case EACCES:
    case EPERM:
    case EROFS:
      return permErr;
    // A name within 255 UTF-16 units can still be too long in bytes: 255 units of three bytes each
    // make 765.
    case ENAMETOOLONG:
      return bdNamErr;
    default:
      return ioErr;
  }
}

// UTF-16 to UTF-8; false for unpaired surrogates.
bool ToUtf8(const UniChar* name, UniCharCount length, std::string* out) {
  // Output is built up as units are read, so after a false return it holds a partial conversion
  // that must not be used.
  out->clear();
  for (UniCharCount i = 0; i < length; ++i) {
    uint32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The bound is tested first, so a high surrogate in last place fails without reading past
      // the name.
      if (i + 1 >= length || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// The path of name inside parent, or an error.
OSErr ChildPath(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name, std::string* path) {
  // Fills path only from a checked parent and name; the limit of 255 applies to UTF-16 units,
  // before conversion.
  if (parentRef == nullptr || name == nullptr) return paramErr;
  if (nameLength == 0 || nameLength > kMaxNameUnits) return bdNamErr;
  std::string component;
  if (!ToUtf8(name, nameLength, &component)) return bdNamErr;
  // Tested after conversion, these would let a name reach outside the parent or cut the C string
  // short.
  if (component == "." || component == ".." || component.find('/') != std::string::npos ||
      component.find('\0') != std::string::npos)
    return bdNamErr;
  const size_t parentLength = strnlen(parentRef->path, kFSRefPathCapacity);
  // A length equal to the capacity means no terminator was found, so the path cannot be passed to
  // stat.
  if (parentLength == 0 || parentLength == kFSRefPathCapacity || parentRef->path[0] != '/') return paramErr;
  struct stat info;
  // Follows links, so a symbolic link to a folder serves as a parent.
  if (stat(parentRef->path, &info) != 0) return FromErrno(errno);
  if (!S_ISDIR(info.st_mode)) return dirNFErr;
  path->assign(parentRef->path, parentLength);
  // A parent of "/" already ends in the separator: "/" and "tmp" give "/tmp", not "//tmp".
  if (path->back() != '/') path->push_back('/');
  path->append(component);
  // Leaves room for the terminator, which StoreRef copies without checking the size again.
  if (path->size() >= kFSRefPathCapacity) return bdNamErr;
  return noErr;
}

// Relies on a path that passed ChildPath. A null ref is skipped because newRef is optional when
// creating.
void StoreRef(const std::string& path, FSRef* ref) {
  if (ref != nullptr) std::memcpy(ref->path, path.c_str(), path.size() + 1);
}

bool ValidRef(const FSRef* ref) {
  if (ref == nullptr) return false;
  const size_t length = strnlen(ref->path, kFSRefPathCapacity);
  return length > 0 && length < kFSRefPathCapacity && ref->path[0] == '/';
}

// FAT and exFAT keep no owner or group.
bool VolumeKeepsNoOwnership(const char* path) {
  struct statfs volume;
  // When the volume cannot be queried, callers go on as if it kept ownership.
  if (statfs(path, &volume) != 0) return false;
  constexpr long kMsdosMagic = 0x4d44;
  constexpr long kExfatMagic = 0x2011BAB0;
  return volume.f_type == kMsdosMagic || volume.f_type == kExfatMagic;
}

}  // namespace

OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding /*textEncodingHint*/, FSRef* newRef) {
  if (newRef == nullptr) return paramErr;
  std::string path;
  const OSErr error = ChildPath(parentRef, nameLength, name, &path);
  if (error != noErr) return error;
  struct stat info;
  // A dangling symbolic link counts as found, since the link itself is examined.
  if (lstat(path.c_str(), &info) != 0) return FromErrno(errno);
  // The path was built separately, so newRef may be the same record as parentRef.
  StoreRef(path, newRef);
  return noErr;
}

OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef) {
  if (whichInfo != kFSCatInfoNone || catalogInfo != nullptr) return paramErr;
  std::string path;
  const OSErr error = ChildPath(parentRef, nameLength, name, &path);
  if (error != noErr) return error;
  // O_EXCL makes the existence test and the creation one step; a name already taken, even by a
  // link, gives dupFNErr.
  base::UniqueFD fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return FromErrno(errno);
  if (fd.Close() != 0) return ioErr;
  StoreRef(path, newRef);
  return noErr;
}

OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef) {
  if (whichInfo != kFSCatInfoNone || catalogInfo != nullptr) return paramErr;
  std::string path;
  const OSErr error = ChildPath(parentRef, nameLength, name, &path);
  if (error != noErr) return error;
  if (mkdir(path.c_str(), 0777) != 0) return FromErrno(errno);
  StoreRef(path, newRef);
  return noErr;
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo) {
  if (!ValidRef(ref) || catalogInfo == nullptr) return paramErr;
  // Unsupported bits are refused, so a caller never takes an unfilled field for an answer.
  if ((whichInfo & ~kFSCatInfoPermissions) != 0) return paramErr;
  struct stat info;
  if (lstat(ref->path, &info) != 0) return FromErrno(errno);
  if (whichInfo & kFSCatInfoPermissions) {
    FSPermissionInfo& permissions = catalogInfo->permissions;
    // Clears the fields not set below, among them userAccess.
    std::memset(&permissions, 0, sizeof permissions);
    const bool unknown = VolumeKeepsNoOwnership(ref->path);
    permissions.userID = unknown ? kFSUnknownUserAndGroupID : info.st_uid;
    permissions.groupID = unknown ? kFSUnknownUserAndGroupID : info.st_gid;
    permissions.mode = static_cast<UInt16>(info.st_mode & 0xFFFF);
  }
  return noErr;
}

OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo) {
  if (!ValidRef(ref) || catalogInfo == nullptr) return paramErr;
  if ((whichInfo & ~kFSCatInfoPermissions) != 0) return paramErr;
  if ((whichInfo & kFSCatInfoPermissions) == 0) return noErr;
  struct stat info;
  if (lstat(ref->path, &info) != 0) return FromErrno(errno);
  // Returning here also keeps the placeholder ID 99, as read by FSGetCatalogInfo, from being
  // applied as a real owner.
  if (VolumeKeepsNoOwnership(ref->path)) return noErr;  // accepted, not kept
  const FSPermissionInfo& permissions = catalogInfo->permissions;
  const uid_t user = permissions.userID == static_cast<UInt32>(-1) ? static_cast<uid_t>(-1) : permissions.userID;
  const gid_t group =
      permissions.groupID == static_cast<UInt32>(-1) ? static_cast<gid_t>(-1) : permissions.groupID;
  if ((user != static_cast<uid_t>(-1) && user != info.st_uid) ||
      (group != static_cast<gid_t>(-1) && group != info.st_gid)) {
    // An ownership change that this process may not make is left undone
    // without an error; whoever must know changes ownership with chown, which
    // reports the refusal (the helper-tool placement's ownership probe does).
    if (lchown(ref->path, user, group) != 0 && errno != EPERM) return FromErrno(errno);
  }
  // Links are left out because chmod would follow them and change the target. The mask drops the
  // type bits, so a whole mode such as 0100644 counts as 0644.
  if (!S_ISLNK(info.st_mode) && (permissions.mode & 07777) != (info.st_mode & 07777)) {
    if (chmod(ref->path, permissions.mode & 07777) != 0) return FromErrno(errno);
  }
  return noErr;
}

OSErr FSDeleteObject(const FSRef* ref) {
  if (!ValidRef(ref)) return paramErr;
  struct stat info;
  if (lstat(ref->path, &info) != 0) return FromErrno(errno);
  // A link to a folder is not a folder to lstat, so unlink removes the link and leaves its target.
  if (S_ISDIR(info.st_mode) ? rmdir(ref->path) != 0 : unlink(ref->path) != 0) return FromErrno(errno);
  return noErr;
}
