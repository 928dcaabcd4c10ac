// Reading and writing the whole content of the file a URL names.

#include "CFURLInternal.h"

#include <Base/FileIO.h>
#include <Base/UniqueFD.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Folds errno values into the coarse CFURL codes; a value not listed, such as EISDIR or EIO,
// becomes the unknown error.
SInt32 ErrorFor(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return kCFURLResourceNotFoundError;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return kCFURLResourceAccessViolationError;
    default: return kCFURLUnknownError;
  }
}

// Returns false so that callers can store the code and leave in one statement. The code is
// optional for the caller.
Boolean Fail(SInt32* errorCode, SInt32 code) {
  if (errorCode != nullptr) *errorCode = code;
  return false;
}

}  // namespace

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFOwned<CFDataRef>* resourceData,
                                                 CFOwned<CFDictionaryRef>* properties, CFArrayRef desiredProperties,
                                                 SInt32* errorCode) {
  if (errorCode != nullptr) *errorCode = 0;
  // Resource properties are not offered.
  if (url == nullptr || properties != nullptr || desiredProperties != nullptr)
    return Fail(errorCode, kCFURLImproperArgumentsError);
  const std::string& path = cf::URLPath(url);
  base::UniqueFD fd;
  do {
    // A signal can interrupt open before it yields a descriptor; only that case is tried again.
    fd.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  } while (!fd && errno == EINTR);
  if (!fd) return Fail(errorCode, ErrorFor(errno));

  std::vector<UInt8> bytes;
  struct stat info {};
  // The size is only a hint to avoid regrowing the vector. A failed fstat, a pipe or a file that
  // reports size 0 is still read, and ReadToEnd determines the real length.
  if (fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(static_cast<size_t>(info.st_size));
  // The helper returns the error number itself, so that value is mapped here and not errno.
  if (const int error = base::ReadToEnd(fd.get(), &bytes); error != 0) return Fail(errorCode, ErrorFor(error));
  fd.Reset();  // read-only: nothing can be lost here
  // Set only after the whole file has been read, so a failure leaves the caller's object
  // untouched.
  if (resourceData != nullptr) *resourceData = cf::DataCreate(std::move(bytes));
  return true;
}

Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef dataToWrite, CFDictionaryRef propertiesToWrite,
                                              SInt32* errorCode) {
  if (errorCode != nullptr) *errorCode = 0;
  // Resource properties are not offered, and without data there is nothing to write.
  if (url == nullptr || dataToWrite == nullptr || propertiesToWrite != nullptr)
    return Fail(errorCode, kCFURLImproperArgumentsError);
  const std::string& path = cf::URLPath(url);
  base::UniqueFD fd;
  do {
    // O_TRUNC empties an existing file at this point, so a later write error does not bring the
    // old content back. The mode applies only to a newly created file and is narrowed by the
    // process umask.
    fd.Reset(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  } while (!fd && errno == EINTR);
  if (!fd) return Fail(errorCode, ErrorFor(errno));
  // The span owns nothing; dataToWrite has to stay alive until WriteAll returns.
  std::span<const UInt8> bytes = cf::DataBytes(dataToWrite);
  if (const int error = base::WriteAll(fd.get(), bytes.data(), bytes.size()); error != 0)
    return Fail(errorCode, ErrorFor(error));
  // A failing close can report a lost write (NFS, quota).
  if (fd.Close() != 0 && errno != EINTR) return Fail(errorCode, ErrorFor(errno));
  // An interrupted close also ends here as success. It is not repeated, because the descriptor
  // number may already be released and reused by another thread.
  return true;
}
