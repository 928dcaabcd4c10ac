/*
 * Converts between paths and FSRef values, which hold the path text itself, so only making a
 * reference looks at the disk and reading one back does not.
 */
#include <Carbon/FSRef.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
  if (path == nullptr || ref == nullptr || path[0] != '/') return paramErr;
  const char* text = reinterpret_cast<const char*>(path);
  const size_t length = std::strlen(text);
  if (length >= kFSRefPathCapacity) return paramErr;
  struct stat info;
  // stat follows symbolic links, so a dangling link gives fnfErr. ENOTDIR means a parent in the
  // path is not a folder, so nothing can exist there either.
  if (stat(text, &info) != 0) return errno == ENOENT || errno == ENOTDIR ? fnfErr : paramErr;
  std::memcpy(ref->path, text, length + 1);
  if (isDirectory != nullptr) *isDirectory = S_ISDIR(info.st_mode) ? 1 : 0;
  return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
  if (ref == nullptr || path == nullptr) return paramErr;
  // The bounded scan copes with a reference that has no terminator, which is then refused. "/tmp"
  // needs maxPathSize of at least 5.
  const size_t length = strnlen(ref->path, kFSRefPathCapacity);
  if (length == kFSRefPathCapacity || length + 1 > maxPathSize) return paramErr;
  std::memcpy(path, ref->path, length + 1);
  return noErr;
}
