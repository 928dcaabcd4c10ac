// The helper-tool framework's placement: a fresh or reused copy of the tool
// in a per-user folder whose volume honours ownership and set-user-ID, and
// the check that decides whether an installed copy can be reused.

#include "PrivSec.h"

#include "Assert.h"
#include "CFUtil.h"
#include "Posix.h"
#include "PrivSecInternal.h"

#include <Carbon/Files.h>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using privsec::kPathSize;
using privsec::kRepairedToolMode;
using privsec::URLPath;

namespace {

constexpr UInt32 kPermissionsUnknownGroupID = 99;
constexpr UInt32 kPermissionsStaffGroupID = 20;
// With EPERM being 1, this is 9801. It must stay on the same 9800 + errno scale that the chown
// step in PrivSecIsFolderIgnoringOwnership uses, or a refusal there would be returned as a
// failure.
constexpr int kPosixPermissionsErr = 9800 + EPERM;
constexpr int kProbeAttempts = 999;
constexpr unsigned long kMaxNameUnits = 255;

// A Core Foundation string as UTF-16 units for the File Manager.
bool StringToUnicode(CFStringRef string, std::u16string* out) {
  char text[kPathSize];
  if (!CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8)) return false;
  out->clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; bytes[i] != 0;) {
    uint32_t c = bytes[i];
    // The lead byte's high bits give the number of continuation bytes, with -1 for a byte that
    // cannot start a character. For U+00E9, bytes C3 A9: extra is 1, the mask leaves 3, and (3 <<
    // 6) | 0x29 is 0xE9.
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0) return false;
    if (extra > 0) c &= (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      // This also stops at a sequence cut short by the end of the text: the terminating zero is no
      // continuation byte, so nothing beyond it is read.
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (bytes[i + k] & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    // Values beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the subtraction,
    // which gives 0xD83D and 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

const UniChar* Units(const std::u16string& name) { return reinterpret_cast<const UniChar*>(name.data()); }

}  // namespace

int PrivSecCopyHelperToolURLFromBundle(CFBundleRef bundle, CFStringRef templateToolName, OSType folderType,
                                       CFStringRef subFolderName, CFStringRef toolName,
                                       CFOwned<CFURLRef>* toolURL) {
  PRIVSEC_ASSERT(bundle != nullptr);
  PRIVSEC_ASSERT(templateToolName != nullptr);
  PRIVSEC_ASSERT(toolName != nullptr);
  PRIVSEC_ASSERT(toolURL != nullptr);
  PRIVSEC_ASSERT(!*toolURL);
  CFOwned<CFURLRef> templateURL = CFBundleCopyAuxiliaryExecutableURL(bundle, templateToolName);
  int error = CFUtilError(templateURL.get());
  if (error == 0) error = CreateURLToNewHelperToolInFolder(folderType, subFolderName, toolName, templateURL, toolURL);
  CFUtilRelease(templateURL);
  return error;
}

// Tests the folder, works out the tool's path, and copies the template only when CheckHelperTool
// rejects what is there. *toolURL is set only on success, so UninstallerEngine can pass the same
// empty variable again for its second folder.
int CreateURLToNewHelperToolInFolder(OSType folderType, CFStringRef subFolderName, CFStringRef toolName,
                                     CFURLRef templateTool, CFOwned<CFURLRef>* toolURL) {
  PRIVSEC_ASSERT(toolName != nullptr);
  PRIVSEC_ASSERT(templateTool != nullptr);
  PRIVSEC_ASSERT(toolURL != nullptr);
  PRIVSEC_ASSERT(!*toolURL);
  FSRef folder;
  int error = FSFindFolder(kUserDomain, folderType, kCreateFolder, &folder);
  bool unsuitable = false;
  if (error == 0) {
    // Both tests run on the parent folder before CopyHelperToolURL may create the subfolder, so an
    // unsuitable volume is not left with an empty one.
    error = PrivSecIsFolderIgnoringOwnership(&folder, &unsuitable);
    // This code has to stay distinct from other failures: UninstallerEngine tries the temporary
    // folder only when it sees this one.
    if (error == 0 && unsuitable) error = kHelperErrFolderUnsuitable;
  }
  if (error == 0) {
    error = PrivSecIsFolderIgnoringSetUID(&folder, &unsuitable);
    if (error == 0 && unsuitable) error = kHelperErrFolderUnsuitable;
  }
  CFOwned<CFURLRef> tool;
  if (error == 0) error = CopyHelperToolURL(kUserDomain, folderType, subFolderName, toolName, true, &tool);
  bool looksOK = false;
  if (error == 0) error = CheckHelperTool(templateTool, tool, &looksOK);
  if (error == 0 && !looksOK) {
    char templatePath[kPathSize];
    char toolPath[kPathSize];
    if (!URLPath(templateTool, templatePath) || !URLPath(tool, toolPath)) error = coreFoundationUnknownErr;
    struct stat info;
    if (error == 0 && stat(toolPath, &info) == 0) {
      // The old entry is removed rather than overwritten, because a repaired copy belongs to root
      // and the user may not write to it. Unlinking depends on rights to the folder, not to the
      // file.
      if (unlink(toolPath) != 0) {
        error = errno;
        // Linux answers EISDIR where other systems answer EPERM for a folder.
        if (error == EPERM || error == EISDIR) error = PosixErrno(rmdir(toolPath));
      }
    }
    if (error == 0) error = PosixCopyFile(templatePath, toolPath);
  }
  if (error == 0) *toolURL = std::move(tool);
  return error;
}

// Builds the path without checking that the tool exists there; callers must expect a URL to a
// missing file. With createFolder false, a missing folder or subfolder is an error.
int CopyHelperToolURL(FSVolumeRefNum domain, OSType folderType, CFStringRef subFolderName, CFStringRef toolName,
                      bool createFolder, CFOwned<CFURLRef>* toolURL) {
  PRIVSEC_ASSERT(toolName != nullptr);
  PRIVSEC_ASSERT(toolURL != nullptr);
  PRIVSEC_ASSERT(!*toolURL);
  FSRef folder;
  int error = FSFindFolder(domain, folderType, createFolder ? kCreateFolder : kDontCreateFolder, &folder);
  if (error == 0 && subFolderName != nullptr) {
    std::u16string name;
    PRIVSEC_ASSERT(StringToUnicode(subFolderName, &name));
    // The limit counts UTF-16 units, so a character outside the basic plane uses two of the 255.
    PRIVSEC_ASSERT(name.size() <= kMaxNameUnits);
    FSRef subFolder;
    error = FSMakeFSRefUnicode(&folder, name.size(), Units(name), kTextEncodingUnknown, &subFolder);
    // An existing subfolder is reused. Any lookup error leads to an attempt to create it, and the
    // result of that attempt replaces the lookup error.
    if (error != 0 && createFolder)
      error = FSCreateDirectoryUnicode(&folder, name.size(), Units(name), kFSCatInfoNone, nullptr, &subFolder);
    // From here on the subfolder stands in for its parent, so the path code below serves both
    // cases.
    if (error == 0) folder = subFolder;
  }
  if (error == 0) {
    char path[kPathSize];
    error = FSRefMakePath(&folder, reinterpret_cast<UInt8*>(path), sizeof path);
    CFOwned<CFURLRef> folderURL;
    if (error == 0) {
      folderURL = CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path),
                                                          static_cast<CFIndex>(std::strlen(path)), true);
      error = CFUtilError(folderURL.get());
    } else {
      error = coreFoundationUnknownErr;
    }
    if (error == 0) {
      *toolURL = CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folderURL, toolName, false);
      error = CFUtilError(toolURL->get());
    }
  }
  return error;
}

// Accepts a copy that has the owner and mode RepairExecutable leaves behind and matches the
// template in size and modification time, the latter in whole seconds. The contents are not
// compared. The mode is compared whole, file type bits included.
int CheckHelperTool(CFURLRef templateTool, CFURLRef tool, bool* looksOK) {
  PRIVSEC_ASSERT(templateTool != nullptr);
  PRIVSEC_ASSERT(tool != nullptr);
  PRIVSEC_ASSERT(looksOK != nullptr);
  *looksOK = false;
  char templatePath[kPathSize];
  char toolPath[kPathSize];
  if (!URLPath(templateTool, templatePath)) return coreFoundationUnknownErr;
  struct stat templateInfo;
  // An unreadable template is an error, since there is nothing to compare with or copy from.
  int error = PosixErrno(stat(templatePath, &templateInfo));
  if (error != 0) return error;
  if (!URLPath(tool, toolPath)) return coreFoundationUnknownErr;
  struct stat toolInfo;
  // A tool that cannot be examined is no error: looksOK stays false and the caller makes a new
  // copy.
  if (stat(toolPath, &toolInfo) != 0) return 0;
  *looksOK = toolInfo.st_uid == 0 && toolInfo.st_mode == kRepairedToolMode &&
             toolInfo.st_size == templateInfo.st_size && toolInfo.st_mtim.tv_sec == templateInfo.st_mtim.tv_sec;
  return 0;
}

// Creates a temporary file and looks at its group. Any group but 99 counts as ownership being
// kept. For 99, the group is changed to 20 and read back: if it still reads 99, the volume ignored
// the change and the answer is true. The folder must be writable. The answer counts only when the
// result is 0, as it may already be set when removing the file fails.
int PrivSecIsFolderIgnoringOwnership(const FSRef* folder, bool* ignoringOwnership) {
  PRIVSEC_ASSERT(folder != nullptr);
  PRIVSEC_ASSERT(ignoringOwnership != nullptr);
  *ignoringOwnership = false;

  FSRef probe;
  // Starting with the duplicate-name error lets the loop run its first pass; afterwards only a
  // real name clash repeats it.
  int error = dupFNErr;
  for (int attempt = 0; attempt < kProbeAttempts && error == dupFNErr; ++attempt) {
    struct timespec now;
    // The clock is read again on each pass so that a clash is followed by a different name. At 5
    // seconds of uptime the count is 5000000000, and the name ends in 12a05f200.
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t upTime = static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
    // The fixed text takes 38 characters and the two numbers at most 8 hex digits each, so 55
    // bytes with the terminator are enough.
    char name[96];
    std::snprintf(name, sizeof name, "PrivSecIsFolderIgnoringOwnership Temp %lx%lx",
                  static_cast<unsigned long>(upTime >> 32), static_cast<unsigned long>(upTime & 0xFFFFFFFFu));
    // The name is plain ASCII, so widening each byte gives correct UTF-16 without StringToUnicode.
    std::u16string unicode(name, name + std::strlen(name));
    error = FSCreateFileUnicode(folder, unicode.size(), Units(unicode), kFSCatInfoNone, nullptr, &probe);
  }
  if (error != 0) return error;

  FSCatalogInfo info;
  error = FSGetCatalogInfo(&probe, kFSCatInfoPermissions, &info);
  if (error == 0 && info.permissions.groupID == kPermissionsUnknownGroupID) {
    // Kept so that chown below names the present owner and asks for a change of group only.
    const UInt32 user = info.permissions.userID;
    info.permissions.groupID = kPermissionsStaffGroupID;
    error = FSSetCatalogInfo(&probe, kFSCatInfoPermissions, &info);
    if (error == 0) {
      char path[kPathSize];
      error = FSRefMakePath(&probe, reinterpret_cast<UInt8*>(path), sizeof path);
      // Adding 9800 puts errno on the scale of kPosixPermissionsErr, so a refusal by either call
      // meets the same test below.
      if (error == 0 && chown(path, user, kPermissionsStaffGroupID) != 0) error = 9800 + errno;
    }
    if (error == kPosixPermissionsErr) {
      error = 0;  // refused outright: the volume does keep ownership
    } else if (error == 0) {
      // Success alone proves nothing, because a volume may accept the change and drop it; only
      // reading the group back tells.
      error = FSGetCatalogInfo(&probe, kFSCatInfoPermissions, &info);
      if (error == 0) *ignoringOwnership = info.permissions.groupID != kPermissionsStaffGroupID;
    }
  }
  // The probe must not stay behind; failing to remove it fails the probe.
  const OSErr deleted = FSDeleteObject(&probe);
  // An earlier error takes precedence over the failed removal.
  if (error == 0 && deleted != noErr) error = deleted;
  return error;
}

// Needs no temporary file, as the mount flags give the answer. On a volume mounted nosuid, the
// mode that RepairExecutable sets would not make the tool start as root.
int PrivSecIsFolderIgnoringSetUID(const FSRef* folder, bool* ignoringSetUID) {
  PRIVSEC_ASSERT(folder != nullptr);
  PRIVSEC_ASSERT(ignoringSetUID != nullptr);
  *ignoringSetUID = false;
  char path[kPathSize];
  int error = FSRefMakePath(folder, reinterpret_cast<UInt8*>(path), sizeof path);
  if (error != 0) return error;
  struct statfs volume;
  error = PosixErrno(statfs(path, &volume));
  if (error == 0) *ignoringSetUID = (volume.f_flags & ST_NOSUID) != 0;
  return error;
}

