#include <Base/ReplaceFile.h>

#include <Base/UniqueFD.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace base {
namespace {

// Closes fd now; its close is a step that can fail (a lost write on NFS or
// a full quota), reported when nothing failed before it.
int CloseKeepingError(UniqueFD& fd, int error) {
  if (fd.Close() != 0 && error == 0) return errno;
  return error;
}

int WriteAllAt(int fd, const std::uint8_t* bytes, size_t length, off_t offset) {
  while (length > 0) {
    const ssize_t written = pwrite(fd, bytes, length, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes += written;
    length -= static_cast<size_t>(written);
    offset += written;
  }
  return 0;
}

// A name that no other writer picks: random, and reseeded in a forked child
// so that parent and child don't try the same sequence. O_EXCL settles any
// collision that is left.
std::string TemporaryName(const std::string& folder, const std::string& name) {
  thread_local pid_t seededFor = 0;
  thread_local std::mt19937_64 generator;
  if (seededFor != getpid()) {
    seededFor = getpid();
    std::random_device device;
    generator.seed((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                   static_cast<std::uint64_t>(seededFor));
  }
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
  return folder + "/." + name + "." + suffix;
}

// Rewrites the file in place, in one write of the whole content.
int RewriteInPlace(const char* path, const std::uint8_t* bytes, size_t length) {
  UniqueFD fd(open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return errno;
  struct stat info;
  int error = fstat(fd.get(), &info) == 0 ? 0 : errno;
  if (error == 0 && !S_ISREG(info.st_mode)) error = EPERM;
  // Writing before truncating means a reader never finds the file empty.
  if (error == 0) error = WriteAllAt(fd.get(), bytes, length, 0);
  if (error == 0 && ftruncate(fd.get(), static_cast<off_t>(length)) != 0) error = errno;
  if (error == 0 && fsync(fd.get()) != 0) error = errno;
  return CloseKeepingError(fd, error);
}

// How an attempt to replace the file through a fresh file ended.
struct Attempt {
  int error = 0;             // 0: the new content stands at the path
  bool tryInPlace = false;   // the fresh file could not be made, or could not take the old one's place
  bool unsupported = false;  // no unnamed files here: try a named one
};

// The fresh file's content, mode and flush; the file is not yet in place.
int WriteFreshFile(int fd, const std::uint8_t* bytes, size_t length, mode_t mode) {
  int error = WriteAllAt(fd, bytes, length, 0);
  if (error == 0 && fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && fsync(fd) != 0) error = errno;
  return error;
}

// Puts the named fresh file in place; it is removed when that fails.
Attempt RenameIntoPlace(const std::string& temporary, const char* path) {
  Attempt attempt;
  if (rename(temporary.c_str(), path) == 0) return attempt;
  attempt.error = errno;
  attempt.tryInPlace = true;
  (void)unlink(temporary.c_str());  // the rename's error is the one that counts
  return attempt;
}

// The fresh file has no name while it is written and flushed, so a writer
// killed meanwhile leaves nothing behind; it gets a name only just before
// the rename, which keeps a stray file down to the two calls between them.
Attempt ReplaceThroughUnnamedFile(const std::string& folder, const std::string& name, const char* path,
                                  const std::uint8_t* bytes, size_t length, mode_t mode) {
  Attempt attempt;
  UniqueFD fd(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!fd) {
    attempt.error = errno;
    // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without.
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) {
      attempt.unsupported = true;
    } else {
      attempt.tryInPlace = true;
    }
    return attempt;
  }
  attempt.error = WriteFreshFile(fd.get(), bytes, length, mode);
  if (attempt.error != 0) return attempt;  // the unnamed file goes with its descriptor
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
  std::string temporary;
  int linkError = EEXIST;
  for (int tries = 0; tries < 64 && linkError == EEXIST; ++tries) {
    temporary = TemporaryName(folder, name);
    linkError = linkat(AT_FDCWD, self, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    // Without /proc only a privileged process may name the descriptor itself.
    if (linkError == ENOENT)
      linkError = linkat(fd.get(), "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  }
  fd.Reset();  // flushed already: nothing of the content rides on this close
  if (linkError == ENOENT || linkError == EPERM) {
    attempt.error = linkError;
    attempt.unsupported = true;  // no way to name it here
    return attempt;
  }
  if (linkError != 0) {
    attempt.error = linkError;
    attempt.tryInPlace = true;
    return attempt;
  }
  return RenameIntoPlace(temporary, path);
}

// The same with a file that is named from the start, where unnamed files
// can't be had; a writer killed before the rename leaves it behind.
Attempt ReplaceThroughNamedFile(const std::string& folder, const std::string& name, const char* path,
                                const std::uint8_t* bytes, size_t length, mode_t mode) {
  Attempt attempt;
  std::string temporary;
  UniqueFD fd;
  for (int tries = 0; tries < 64 && !fd; ++tries) {
    temporary = TemporaryName(folder, name);
    fd.Reset(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) {
    attempt.error = errno;
    attempt.tryInPlace = true;
    return attempt;
  }
  attempt.error = CloseKeepingError(fd, WriteFreshFile(fd.get(), bytes, length, mode));
  if (attempt.error != 0) {
    (void)unlink(temporary.c_str());
    return attempt;
  }
  return RenameIntoPlace(temporary, path);
}

}  // namespace

int ReplaceFile(const char* path, const void* content, size_t size, mode_t newFileMode) {
  const std::string target(path);
  const size_t slash = target.rfind('/');
  if (target.empty() || (slash != std::string::npos && slash + 1 == target.size())) return EINVAL;
  const std::string folder =
      slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  const auto* bytes = static_cast<const std::uint8_t*>(content);

  mode_t mode = newFileMode & 07777;
  struct stat old;
  if (lstat(path, &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;

  Attempt attempt = ReplaceThroughUnnamedFile(folder, name, path, bytes, size, mode);
  if (attempt.unsupported) attempt = ReplaceThroughNamedFile(folder, name, path, bytes, size, mode);
  if (attempt.error == 0 || !attempt.tryInPlace) return attempt.error;
  const int error = RewriteInPlace(path, bytes, size);
  // Without a file to rewrite, why the fresh one failed says more.
  return error == ENOENT ? attempt.error : error;
}

}  // namespace base
