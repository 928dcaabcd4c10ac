/*
 * Wraps POSIX calls so that they return 0 or an errno value, with wrong arguments ending the
 * process through PRIVSEC_ASSERT. The read and write loops retry interrupted calls and carry on
 * after short transfers; the copy functions are built on them. Every writing loop requires SIGPIPE
 * to be ignored already, which PosixIgnoreSIGPIPE arranges. A descriptor crosses a socket as one
 * control message beside a single marker byte, and the sending and receiving sides must agree on
 * that form. PosixGetExecutablePath stands apart and returns 0 or -1.
 */
#include "Posix.h"

#include "Assert.h"

#include <Base/UniqueFD.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char kDummyData = 'D';
constexpr size_t kBufferSize = 65536;
constexpr size_t kPathBufferSize = 1024;

bool SIGPIPEIsIgnored() {
  struct sigaction action;
  // A null new action only queries the handler; a failed query counts as "not ignored".
  return sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

// Takes ownership of every descriptor that SCM_RIGHTS control messages in
// the buffer carry, so that none leaks whatever the message turns out to be.
std::vector<base::UniqueFD> TakeCarriedDescriptors(struct msghdr* message) {
  std::vector<base::UniqueFD> carried;
  if (message->msg_controllen < sizeof(struct cmsghdr)) return carried;
  for (struct cmsghdr* control = CMSG_FIRSTHDR(message); control != nullptr;
       control = CMSG_NXTHDR(message, control)) {
    if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_RIGHTS) continue;
    // A length below the header's own size would make the subtraction below wrap round to a huge
    // count.
    if (control->cmsg_len < CMSG_LEN(0)) continue;
    const size_t count = (control->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const unsigned char* data = CMSG_DATA(control);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      // Copied bytewise, since the data need not be aligned for an int.
      std::memcpy(&fd, data + i * sizeof(int), sizeof fd);
      if (fd >= 0) carried.emplace_back(fd);
    }
  }
  return carried;
}

// A stream peer that closed while data it never read was waiting makes
// Linux answer ECONNRESET where the peer's going is EPIPE everywhere else;
// callers treat both as the end of the stream.
int PeerGoneAsEPIPE(int error) { return error == ECONNRESET ? EPIPE : error; }

}  // namespace

// Call it directly after the system call, before anything else can change errno. A failure that
// left errno at 0 aborts.
int PosixErrno(long result) {
  if (result >= 0) return 0;
  const int error = errno;
  PRIVSEC_ASSERT(error != 0);
  return error;
}

int PosixClose(int fd) {
  // Not retried on EINTR: Linux has already freed the descriptor by then, and a second close could
  // hit one newly opened under the same number.
  if (close(fd) == 0) return 0;
  const int error = errno;
  PRIVSEC_ASSERT(error != EBADF);
  return error;
}

// Reads until count bytes have arrived. An earlier end of the stream gives EPIPE, with the bytes
// so far still counted: asking for 10 when only 4 come yields EPIPE and *bytesRead 4. A count of 0
// succeeds without reading.
int PosixRead(int fd, void* buffer, size_t count, size_t* bytesRead) {
  PRIVSEC_ASSERT(fd >= 0);
  PRIVSEC_ASSERT(buffer != nullptr || count == 0);
  int error = 0;
  size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t n = read(fd, bytes + done, count - done);
    if (n == 0) {
      error = EPIPE;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      error = PeerGoneAsEPIPE(PosixErrno(n));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (bytesRead != nullptr) *bytesRead = done;
  return error;
}

int PosixWrite(int fd, const void* buffer, size_t count, size_t* bytesWritten) {
  PRIVSEC_ASSERT(fd >= 0);
  PRIVSEC_ASSERT(buffer != nullptr || count == 0);
  // With the default action, writing to a closed peer would kill the process instead of returning
  // EPIPE.
  PRIVSEC_ASSERT(SIGPIPEIsIgnored());
  int error = 0;
  size_t done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < count) {
    const ssize_t n = write(fd, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = PeerGoneAsEPIPE(PosixErrno(n));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (bytesWritten != nullptr) *bytesWritten = done;
  return error;
}

// Sends both pieces in order, without joining them in a buffer first. With pieces of 4 and 10
// bytes and a writev that takes 6, the first piece is dropped, the second moves on by 2, and the
// next round sends the remaining 8.
int PosixWriteTwo(int fd, const void* first, size_t firstCount, const void* second, size_t secondCount) {
  PRIVSEC_ASSERT(fd >= 0);
  PRIVSEC_ASSERT(first != nullptr || firstCount == 0);
  PRIVSEC_ASSERT(second != nullptr || secondCount == 0);
  PRIVSEC_ASSERT(SIGPIPEIsIgnored());
  struct iovec parts[2] = {{const_cast<void*>(first), firstCount}, {const_cast<void*>(second), secondCount}};
  struct iovec* next = parts;
  int left = 2;
  while (left > 0) {
    // Empty pieces are skipped up front, so two empty ones succeed without a writev.
    if (next->iov_len == 0) {
      ++next;
      --left;
      continue;
    }
    const ssize_t n = writev(fd, next, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PeerGoneAsEPIPE(PosixErrno(n));
    }
    // Step past what went out: whole pieces, then part of the next one.
    auto done = static_cast<size_t>(n);
    // left is tested first, so next is not read once it has passed the end of parts.
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return 0;
}

int PosixIgnoreSIGPIPE() {
  struct sigaction action;
  int error = PosixErrno(sigaction(SIGPIPE, nullptr, &action));
  if (error == 0) {
    action.sa_handler = SIG_IGN;
    // SA_SIGINFO would select the other handler form, sa_sigaction, so it must go when sa_handler
    // is set. The mask and the other flags stay as they were.
    action.sa_flags &= ~SA_SIGINFO;
    error = PosixErrno(sigaction(SIGPIPE, &action, nullptr));
  }
  return error;
}

// Receives one descriptor sent in the form PosixWriteDescriptor uses. *fdRead must be -1 on entry
// and changes only on success, when the caller becomes the owner.
int PosixReadDescriptor(int socket, int* fdRead) {
  PRIVSEC_ASSERT(socket >= 0);
  PRIVSEC_ASSERT(fdRead != nullptr);
  PRIVSEC_ASSERT(*fdRead == -1);

  char data = 0;
  struct iovec vector = {&data, 1};
  // The kernel echoes MSG_CMSG_CLOEXEC in msg_flags; any other flag on
  // return means something was cut off.
  // Room for exactly one control message carrying one int: a sender that
  // carries more gets MSG_CTRUNC, and what did arrive is closed below.
  alignas(struct cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
  std::memset(control, 0, sizeof control);
  struct msghdr message;
  std::memset(&message, 0, sizeof message);
  ssize_t received;
  do {
    // Filled in again for each attempt, because recvmsg uses the lengths and flags for its results
    // too.
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    message.msg_flags = 0;
    received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return PosixErrno(received);
  // The buffer has room for one byte, so 0 received means the peer has closed.
  if (received == 0) return EPIPE;

  // Ownership is taken before any check, so each rejection below closes whatever arrived.
  std::vector<base::UniqueFD> carried = TakeCarriedDescriptors(&message);
  const struct cmsghdr* header = message.msg_controllen >= sizeof(struct cmsghdr) ? CMSG_FIRSTHDR(&message) : nullptr;
  int fd = -1;
  // The message must be exactly the marker byte and one SCM_RIGHTS message with one int. The
  // control length may be reported with or without trailing padding, hence a range instead of one
  // value.
  bool ok = received == 1 && data == kDummyData && (message.msg_flags & ~MSG_CMSG_CLOEXEC) == 0 && header != nullptr &&
            message.msg_controllen >= CMSG_LEN(sizeof(int)) && message.msg_controllen <= CMSG_SPACE(sizeof(int)) &&
            header->cmsg_len == CMSG_LEN(sizeof(int)) && header->cmsg_level == SOL_SOCKET &&
            header->cmsg_type == SCM_RIGHTS;
  if (ok) {
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    ok = fd >= 0 && carried.size() == 1 && carried[0].get() == fd;
  }
  if (!ok) return EINVAL;  // what the message carried is closed with `carried`
  *fdRead = carried[0].Release();
  return 0;
}

// Sends a duplicate of fd; the caller's own stays open and remains the caller's to close.
int PosixWriteDescriptor(int socket, int fd) {
  PRIVSEC_ASSERT(socket >= 0);
  PRIVSEC_ASSERT(fd >= 0);
  // On a stream socket, control data needs at least one byte of ordinary data to travel with.
  char data = kDummyData;
  struct iovec vector = {&data, 1};
  alignas(struct cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
  std::memset(control, 0, sizeof control);
  struct msghdr message;
  std::memset(&message, 0, sizeof message);
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = CMSG_LEN(sizeof(int));
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_len = CMSG_LEN(sizeof(int));
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  ssize_t sent;
  do {
    sent = sendmsg(socket, &message, 0);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return PosixErrno(sent);
  return sent == 1 ? 0 : EIO;
}

int PosixCopyDescriptorToDescriptor(int source, int destination) {
  PRIVSEC_ASSERT(source >= 0);
  PRIVSEC_ASSERT(destination >= 0);
  char* buffer = static_cast<char*>(std::malloc(kBufferSize));
  if (buffer == nullptr) return ENOMEM;
  int error = 0;
  for (;;) {
    size_t got = 0;
    const int readError = PosixRead(source, buffer, kBufferSize, &got);
    // EPIPE from PosixRead is the normal end of the source, and got then holds the last, short
    // block. A source of 70000 bytes gives 65536 with no error, then 4464 with EPIPE; both are
    // written before the loop ends.
    if (readError != 0 && readError != EPIPE) {
      error = readError;
      break;
    }
    error = PosixWrite(destination, buffer, got, nullptr);
    if (error != 0 || readError == EPIPE) break;
  }
  std::free(buffer);
  return error;
}

int PosixCopyFile(const char* source, const char* destination) {
  PRIVSEC_ASSERT(source != nullptr);
  PRIVSEC_ASSERT(destination != nullptr);
  struct stat info;
  int error = PosixErrno(stat(source, &info));
  base::UniqueFD sourceFile;
  base::UniqueFD destinationFile;
  if (error == 0) {
    const int fd = open(source, O_RDONLY | O_CLOEXEC);
    error = PosixErrno(fd);
    sourceFile.Reset(fd);
  }
  if (error == 0) {
    // The mask removes the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755. The
    // mode, further cut by the umask, applies only when the file is created; an existing
    // destination keeps its own.
    const int fd = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & ~07000);
    error = PosixErrno(fd);
    destinationFile.Reset(fd);
  }
  if (error == 0) error = PosixCopyDescriptorToDescriptor(sourceFile.get(), destinationFile.get());
  // Closing is a step of the copy: the destination's close can report a
  // lost write, which fails the copy.
  if (sourceFile) (void)PosixClose(sourceFile.Release());
  if (destinationFile) {
    const int closeError = PosixClose(destinationFile.Release());
    // The first error wins; a close error counts only if everything before it went well.
    if (error == 0) error = closeError;
  }
  // The times are set last, since writing would renew the modification time. Nanoseconds are cut
  // to microseconds: 123456789 becomes 123456.
  if (error == 0) {
    struct timeval times[2];
    times[0].tv_sec = info.st_atim.tv_sec;
    times[0].tv_usec = info.st_atim.tv_nsec / 1000;
    times[1].tv_sec = info.st_mtim.tv_sec;
    times[1].tv_usec = info.st_mtim.tv_nsec / 1000;
    error = PosixErrno(utimes(destination, times));
  }
  return error;
}

int PosixGetExecutablePath(char* buffer, uint32_t* bufferSize) {
  PRIVSEC_ASSERT(bufferSize != nullptr);
  using GetExecutablePath = int (*)(char*, uint32_t*);
  if (auto platform = reinterpret_cast<GetExecutablePath>(dlsym(RTLD_DEFAULT, "_NSGetExecutablePath"))) {
    return platform(buffer, bufferSize);
  }
  // The path the loader was given, kept behind the environment strings
  // (AT_EXECFN), made absolute. It is taken only while it still names the
  // file that is running; otherwise (a relative path after a change of
  // directory, a renamed or replaced file) the kernel's own record is used.
  char resolved[kPathBufferSize];
  bool have = false;
  struct stat running;
  const bool haveRunning = stat("/proc/self/exe", &running) == 0;
  const char* loaderPath = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  char* candidate = loaderPath != nullptr ? realpath(loaderPath, nullptr) : nullptr;
  if (candidate != nullptr) {
    struct stat info;
    // Equal device and inode numbers show that the path leads to the running file, whatever its
    // name.
    if (haveRunning && stat(candidate, &info) == 0 && info.st_dev == running.st_dev &&
        info.st_ino == running.st_ino && std::strlen(candidate) < sizeof resolved) {
      std::strcpy(resolved, candidate);
      have = true;
    }
    std::free(candidate);
  }
  if (!have) {
    const ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    // readlink cuts long paths silently and adds no terminator. A result that fills all 1023 bytes
    // may be cut, so it is refused; this leaves *bufferSize untouched.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof resolved - 1) return -1;
    resolved[length] = '\0';
  }
  // Counts the terminator. A null or too small buffer gets -1 with this size in *bufferSize, so
  // the caller can allocate and call again.
  const size_t needed = std::strlen(resolved) + 1;
  if (buffer == nullptr || needed > *bufferSize) {
    *bufferSize = static_cast<uint32_t>(needed);
    return -1;
  }
  std::memcpy(buffer, resolved, needed);
  return 0;
}
