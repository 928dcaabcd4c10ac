// Authorization Services stand-in on polkit: see Security/Authorization.h.

#include <Security/Authorization.h>

#include "AuthorizationLauncher.h"

#include <Base/ChildProcess.h>
#include <Base/UniqueFD.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace {

// Where the rights checker lives. The privileged launcher and the tool runner
// come from AuthorizationLauncher.h, which a test build may replace at link
// time; none can be pointed anywhere else at run time.
constexpr const char* kCheckerPath = "/usr/bin/pkcheck";

// The checker and launcher get this environment and nothing inherited: an
// inherited DBUS_SYSTEM_BUS_ADDRESS would let the caller choose who answers.
char kSafePath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char* const kSafeEnvironment[] = {kSafePath, nullptr};

constexpr uint32_t kRefMagic = 0x41757468;  // 'Auth'
constexpr char kFormMagic[4] = {'O', 'r', 'A', '1'};

struct Subject {
  pid_t pid = -1;
  uint64_t startTime = 0;  // clock ticks after boot, field 22 of /proc/PID/stat
  uid_t uid = static_cast<uid_t>(-1);
};

// Reads the start of a small /proc file into buffer as a terminated string
// (at most size - 1 bytes); false when the file cannot be opened.
bool ReadProcFile(const char* path, char* buffer, size_t size) {
  const base::UniqueFD fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  size_t used = 0;
  for (;;) {
    const ssize_t n = read(fd.get(), buffer + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == size - 1) break;
  }
  buffer[used] = '\0';
  return true;
}

bool ReadStartTime(pid_t pid, uint64_t* startTime) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  char buffer[1024];
  if (!ReadProcFile(path, buffer, sizeof buffer)) return false;
  // The command name may hold spaces and parentheses: fields resume after the last ')'.
  const char* cursor = std::strrchr(buffer, ')');
  if (cursor == nullptr) return false;
  cursor += 1;
  // Field 3 (state) follows; start time is field 22, 19 fields further on.
  for (int field = 3; field < 22; ++field) {
    while (*cursor == ' ') ++cursor;
    while (*cursor != ' ' && *cursor != '\0') ++cursor;
    if (*cursor == '\0') return false;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(cursor, &end, 10);
  if (errno != 0 || end == cursor) return false;
  *startTime = value;
  return true;
}

bool SelfSubject(Subject* subject) {
  subject->pid = getpid();
  subject->uid = getuid();
  return ReadStartTime(subject->pid, &subject->startTime);
}

// The pid that a pidfd refers to, from /proc/self/fdinfo; -1 once it exited.
pid_t PidOfPidfd(int pidfd) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", pidfd);
  char text[4096];
  if (!ReadProcFile(path, text, sizeof text)) return -1;
  for (const char* line = text; line != nullptr && *line != '\0';) {
    int value = 0;
    if (std::sscanf(line, "Pid: %d", &value) == 1) return value;
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return -1;
}

// The process at the other end of the UNIX-domain stream socket fd, from the
// kernel's record of it. Its start time is read while a pidfd holds the
// process, and the pidfd is checked to name the same live process afterwards,
// so a recycled process id cannot stand in for the peer.
bool PeerSubject(int fd, Subject* subject) {
  struct sockaddr_un address;
  socklen_t addressLength = sizeof address;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &addressLength) != 0) return false;
  if (address.sun_family != AF_UNIX) return false;
  int type = 0;
  socklen_t typeLength = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM) return false;
  struct ucred credentials;
  socklen_t credentialsLength = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &credentialsLength) != 0) return false;
  if (credentials.pid <= 0) return false;

  int number = -1;
  socklen_t numberLength = sizeof number;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &number, &numberLength) != 0) {
    number = static_cast<int>(syscall(SYS_pidfd_open, credentials.pid, 0));
  }
  const base::UniqueFD pidfd(number);
  if (!pidfd) return false;
  uint64_t startTime = 0;
  const bool ok = PidOfPidfd(pidfd.get()) == credentials.pid && ReadStartTime(credentials.pid, &startTime) &&
                  syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) == 0 &&
                  PidOfPidfd(pidfd.get()) == credentials.pid;
  if (!ok) return false;
  subject->pid = credentials.pid;
  subject->uid = credentials.uid;
  subject->startTime = startTime;
  return true;
}

const char* ActionForRight(const char* right) {
  if (std::strcmp(right, kAuthorizationRightExecute) == 0) return "com.corvane.orlet.privilege.admin";
  return nullptr;
}

// How the checker, the launcher and the tool start: `streams` as their
// standard input and output, standard error kept; a child that cannot start
// ends with failureStatus.
base::ChildSetup OnStreams(int streams, int failureStatus) {
  base::ChildSetup setup;
  setup.input = streams;
  setup.output = streams;
  setup.setupFailureStatus = failureStatus;
  setup.execFailureStatus = failureStatus;
  return setup;
}

// Runs the checker, with /dev/null for its standard input and output, and
// waits for it.
OSStatus CheckWithPolkit(const Subject& subject, const char* action, bool interactionAllowed) {
  char process[96];
  std::snprintf(process, sizeof process, "%d,%" PRIu64 ",%u", static_cast<int>(subject.pid),
                subject.startTime, static_cast<unsigned>(subject.uid));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("pkcheck"));
  argv.push_back(const_cast<char*>("--action-id"));
  argv.push_back(const_cast<char*>(action));
  argv.push_back(const_cast<char*>("--process"));
  argv.push_back(process);
  if (interactionAllowed) argv.push_back(const_cast<char*>("--allow-user-interaction"));
  argv.push_back(nullptr);

  const base::UniqueFD devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull) return errAuthorizationInternal;
  const pid_t child = base::StartChild(kCheckerPath, argv.data(), kSafeEnvironment, OnStreams(devNull.get(), 127));
  if (child < 0) return errAuthorizationInternal;
  int status = 0;
  if (!base::WaitForChild(child, &status) || !WIFEXITED(status)) return errAuthorizationInternal;
  switch (WEXITSTATUS(status)) {
    case 0:
      return errAuthorizationSuccess;
    case 1:
      return errAuthorizationDenied;
    case 2:  // a challenge that could not be put to anyone
      return interactionAllowed ? errAuthorizationDenied : errAuthorizationInteractionNotAllowed;
    case 3:
      return errAuthorizationCanceled;
    default:
      return errAuthorizationInternal;
  }
}

}  // namespace

struct AuthorizationOpaqueRef {
  uint32_t magic = kRefMagic;
  Subject subject;
  bool subjectIsSelf = false;
  unsigned char nonce[16] = {};
  std::set<std::string> granted;
};

namespace {

bool Valid(AuthorizationRef ref) { return ref != nullptr && ref->magic == kRefMagic; }

void Destroy(AuthorizationRef ref) {
  ref->magic = 0;
  ref->granted.clear();
  delete ref;
}

bool FillNonce(unsigned char* nonce, size_t length) {
  size_t filled = 0;
  while (filled < length) {
    const ssize_t n = getrandom(nonce + filled, length - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  return true;
}

OSStatus NewRef(const Subject& subject, bool isSelf, AuthorizationRef* out) {
  auto* ref = new (std::nothrow) AuthorizationOpaqueRef;
  if (ref == nullptr) return errAuthorizationInternal;
  ref->subject = subject;
  ref->subjectIsSelf = isSelf;
  if (!FillNonce(ref->nonce, sizeof ref->nonce)) {
    Destroy(ref);
    return errAuthorizationInternal;
  }
  *out = ref;
  return errAuthorizationSuccess;
}

bool HoldsEveryRight(const Subject& subject) { return subject.uid == 0 || getuid() == 0; }

OSStatus ObtainRight(AuthorizationRef ref, const char* right, AuthorizationFlags flags) {
  if (right == nullptr) return errAuthorizationInvalidSet;
  if (ref->granted.count(right) != 0) return errAuthorizationSuccess;
  if (!HoldsEveryRight(ref->subject)) {
    if ((flags & kAuthorizationFlagExtendRights) == 0) return errAuthorizationDenied;
    const char* action = ActionForRight(right);
    if (action == nullptr) return errAuthorizationDenied;
    const OSStatus status =
        CheckWithPolkit(ref->subject, action, (flags & kAuthorizationFlagInteractionAllowed) != 0);
    if (status != errAuthorizationSuccess) return status;
  }
  ref->granted.insert(right);
  return errAuthorizationSuccess;
}

}  // namespace

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* /*environment*/,
                             AuthorizationFlags flags, AuthorizationRef* authorization) {
  if (authorization == nullptr) return errAuthorizationInvalidPointer;
  *authorization = nullptr;
  Subject self;
  if (!SelfSubject(&self)) return errAuthorizationInternal;
  AuthorizationRef ref = nullptr;
  OSStatus status = NewRef(self, true, &ref);
  if (status != errAuthorizationSuccess) return status;
  if (rights != nullptr && rights->count > 0 && (flags & kAuthorizationFlagExtendRights) != 0) {
    status = AuthorizationCopyRights(ref, rights, nullptr, flags, nullptr);
    if (status != errAuthorizationSuccess) {
      Destroy(ref);
      return status;
    }
  }
  *authorization = ref;
  return errAuthorizationSuccess;
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags /*flags*/) {
  if (!Valid(authorization)) return errAuthorizationInvalidRef;
  // Rights live only in this reference, so freeing it always destroys them;
  // kAuthorizationFlagDestroyRights asks for nothing more here.
  Destroy(authorization);
  return errAuthorizationSuccess;
}

OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* /*environment*/, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights) {
  if (!Valid(authorization)) return errAuthorizationInvalidRef;
  if (authorizedRights != nullptr) return errAuthorizationInvalidPointer;
  if ((flags & ~static_cast<AuthorizationFlags>(0x1f)) != 0) return errAuthorizationInvalidFlags;
  if (rights == nullptr || rights->count == 0) return errAuthorizationSuccess;
  if (rights->items == nullptr) return errAuthorizationInvalidSet;
  bool anyGranted = false;
  OSStatus firstError = errAuthorizationSuccess;
  for (UInt32 i = 0; i < rights->count; ++i) {
    const OSStatus status = ObtainRight(authorization, rights->items[i].name, flags);
    if (status == errAuthorizationSuccess) {
      anyGranted = true;
      continue;
    }
    if (firstError == errAuthorizationSuccess) firstError = status;
    if ((flags & kAuthorizationFlagPartialRights) == 0 || status == errAuthorizationCanceled) break;
  }
  if ((flags & kAuthorizationFlagPartialRights) != 0 && anyGranted) return errAuthorizationSuccess;
  return firstError;
}

OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization, AuthorizationExternalForm* extForm) {
  if (!Valid(authorization)) return errAuthorizationInvalidRef;
  if (extForm == nullptr) return errAuthorizationInvalidPointer;
  if (!authorization->subjectIsSelf || authorization->subject.pid != getpid())
    return errAuthorizationExternalizeNotAllowed;
  std::memset(extForm->bytes, 0, sizeof extForm->bytes);
  const int32_t pid = authorization->subject.pid;
  const uint64_t start = authorization->subject.startTime;
  std::memcpy(extForm->bytes, kFormMagic, 4);
  std::memcpy(extForm->bytes + 4, &pid, 4);
  std::memcpy(extForm->bytes + 8, &start, 8);
  std::memcpy(extForm->bytes + 16, authorization->nonce, 16);
  return errAuthorizationSuccess;
}

OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* extForm,
                                             AuthorizationRef* authorization) {
  if (extForm == nullptr || authorization == nullptr) return errAuthorizationInvalidPointer;
  *authorization = nullptr;
  if (std::memcmp(extForm->bytes, kFormMagic, 4) != 0) return errAuthorizationInvalidRef;
  int32_t pid = 0;
  uint64_t start = 0;
  std::memcpy(&pid, extForm->bytes + 4, 4);
  std::memcpy(&start, extForm->bytes + 8, 8);
  if (pid <= 0) return errAuthorizationInvalidRef;

  // The form only says which process made it; that process must be one the
  // kernel vouches for: this process, or the peer on standard input.
  Subject self;
  if (SelfSubject(&self) && self.pid == pid && self.startTime == start) {
    return NewRef(self, true, authorization);
  }
  Subject peer;
  if (PeerSubject(STDIN_FILENO, &peer) && peer.pid == pid && peer.startTime == start) {
    return NewRef(peer, false, authorization);
  }
  return errAuthorizationInvalidRef;
}

OSStatus AuthorizationCopyPrivilegedReference(AuthorizationRef* authorization, AuthorizationFlags flags) {
  if (authorization == nullptr) return errAuthorizationInvalidPointer;
  *authorization = nullptr;
  if (flags != kAuthorizationFlagDefaults) return errAuthorizationInvalidFlags;
  if (getuid() != 0) return errAuthorizationInvalidRef;
  Subject peer;
  if (!PeerSubject(STDIN_FILENO, &peer) || peer.pid != getppid()) return errAuthorizationInvalidRef;
  return NewRef(peer, false, authorization);
}

OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe) {
  if (!Valid(authorization)) return errAuthorizationInvalidRef;
  if (pathToTool == nullptr || pathToTool[0] != '/') return errAuthorizationInvalidPointer;
  if (options != kAuthorizationFlagDefaults) return errAuthorizationInvalidFlags;
  if (communicationsPipe != nullptr) *communicationsPipe = nullptr;

  // pkexec asks polkit for the action whose annotation names the runner
  // (system.privilege.admin's action) and starts the runner as root, which
  // runs the tool.
  const bool direct = getuid() == 0;
  const char* launcher = AuthorizationPrivilegedLauncherPath();
  // pkexec says 127 for a program it cannot find, as for a refusal: a missing
  // runner (no installation) is a launch that cannot work, not a "no".
  if (!direct && access(AuthorizationToolRunnerPath(), X_OK) != 0) return errAuthorizationToolExecuteFailure;
  std::vector<char*> argv;
  if (!direct) {
    argv.push_back(const_cast<char*>(launcher));
    argv.push_back(const_cast<char*>(AuthorizationToolRunnerPath()));
  }
  argv.push_back(const_cast<char*>(pathToTool));
  for (char* const* arg = arguments; arg != nullptr && *arg != nullptr; ++arg) argv.push_back(*arg);
  argv.push_back(nullptr);
  const char* program = direct ? pathToTool : launcher;
  char* const* environment = direct ? kSafeEnvironment : environ;

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errAuthorizationInternal;
  base::UniqueFD parentEnd(pair[0]);
  base::UniqueFD childEnd(pair[1]);
  const pid_t child = base::StartChild(program, argv.data(), environment, OnStreams(childEnd.get(), 125));
  if (child < 0) return errAuthorizationInternal;
  // The child holds its own copy now; ours goes at once, or the parent end
  // would never see the child's end close.
  childEnd.Reset();

  // The tool is running once it has said something; if instead the end
  // closes first, the launcher or the tool ended and its status tells why.
  for (;;) {
    struct pollfd waitFor = {parentEnd.get(), POLLIN, 0};
    const int ready = poll(&waitFor, 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char byte;
    const ssize_t peeked = recv(parentEnd.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (peeked > 0) {
      if (communicationsPipe == nullptr) return errAuthorizationSuccess;
      FILE* stream = fdopen(parentEnd.get(), "r+");
      if (stream == nullptr) return errAuthorizationInternal;
      static_cast<void>(parentEnd.Release());  // the stream owns it now
      *communicationsPipe = stream;
      return errAuthorizationSuccess;
    }
    break;
  }
  parentEnd.Reset();
  int status = 0;
  if (!base::WaitForChild(child, &status) || !WIFEXITED(status)) return errAuthorizationToolExecuteFailure;
  if (!direct && WEXITSTATUS(status) == 126) return errAuthorizationCanceled;
  if (!direct && WEXITSTATUS(status) == 127) return errAuthorizationDenied;
  return errAuthorizationToolExecuteFailure;
}
