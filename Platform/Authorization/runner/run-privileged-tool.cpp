// run-privileged-tool: the program that the administrator action
// (com.corvane.orlet.privilege.admin) lets pkexec start as root, so that
// polkit asks for that action, with its own message, whenever a tool is run
// with privileges.
//
//   run-privileged-tool TOOL [ARGUMENT...]
//
// It runs as root on behalf of the account pkexec names in PKEXEC_UID, so it
// must never run a program of that account's choosing. It runs exactly one
// program, the tool it was built for (ORLET_PRIVILEGED_TOOL, a root-owned
// file of the installation), placed as TOOL: TOOL must name an existing
// regular file of the caller's (or root's, once repaired) in a folder that
// belongs to the caller and that others cannot write to, so that the runner
// replaces nothing the caller could not remove itself. The runner writes a fresh root-owned copy of the
// built-in tool beside it, puts that copy in TOOL's place and executes that
// very copy through its descriptor, with TOOL as argv[0] and the remaining
// arguments. Whatever the caller had placed at TOOL, or swaps in at any
// moment, what runs is the built-in tool; and running from TOOL's place, the
// tool finds and repairs its own installed copy as it does when the caller
// starts it.
//
// Exit status 1 with a line on standard error when it refuses or fails;
// otherwise the status is the tool's.
#include <Base/FileIO.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef ORLET_PRIVILEGED_TOOL
#error "ORLET_PRIVILEGED_TOOL names the one tool this runner runs"
#endif

namespace {

constexpr const char* kBuiltInTool = ORLET_PRIVILEGED_TOOL;

int Refuse(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "run-privileged-tool: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  return 1;
}

std::string Reason() { return std::strerror(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fFd(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fFd; }
  explicit operator bool() const { return fFd >= 0; }
  void Reset(int fd = -1) {
    if (fFd >= 0) close(fFd);
    fFd = fd;
  }

 private:
  int fFd;
};

// The account pkexec acts for; root when the runner was started by root itself.
bool CallerUID(uid_t* uid) {
  const char* text = std::getenv("PKEXEC_UID");
  if (text == nullptr) {
    *uid = 0;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFEul) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

bool CopyAll(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (base::WriteAll(to, buffer, static_cast<size_t>(got)) != 0) return false;
  }
}

// A name for the new copy that nobody can have prepared: random, and created
// with O_EXCL (which also refuses a symbolic link of that name).
int CreateCopy(int folder, const std::string& name, std::string* copyName) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned char random[8];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) continue;
    char suffix[2 * sizeof random + 1];
    for (size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    *copyName = "." + name + "." + suffix;
    const int fd = openat(folder, copyName->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Refuse("usage: run-privileged-tool TOOL [ARGUMENT...]");
  if (getuid() != 0 || geteuid() != 0) return Refuse("runs only as root, started by pkexec");
  uid_t caller = 0;
  if (!CallerUID(&caller)) return Refuse("PKEXEC_UID is not an account number");

  const std::string tool = argv[1];
  const size_t slash = tool.rfind('/');
  if (tool.empty() || tool[0] != '/' || slash == tool.size() - 1) return Refuse("TOOL must be an absolute file path", tool);
  const std::string folderPath = slash == 0 ? "/" : tool.substr(0, slash);
  const std::string name = tool.substr(slash + 1);
  if (name == "." || name == "..") return Refuse("TOOL must be an absolute file path", tool);

  // TOOL's folder: the caller's own, closed to others, opened once and used
  // through its descriptor from here on.
  const Descriptor folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return Refuse("cannot open the tool's folder", folderPath + ": " + Reason());
  struct stat folderInfo;
  if (fstat(folder.get(), &folderInfo) != 0) return Refuse("cannot examine the tool's folder", Reason());
  if (folderInfo.st_uid != caller || (folderInfo.st_mode & S_IWOTH) != 0)
    return Refuse("the tool's folder is not the caller's own, closed to others", folderPath);
  struct stat placed;
  if (fstatat(folder.get(), name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) != 0)
    return Refuse("no tool at that place", tool + ": " + Reason());
  if (!S_ISREG(placed.st_mode) || (placed.st_uid != caller && placed.st_uid != 0))
    return Refuse("the file at that place is not the caller's installed tool", tool);

  const Descriptor builtIn(open(kBuiltInTool, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!builtIn) return Refuse("cannot open the installed tool", std::string(kBuiltInTool) + ": " + Reason());
  struct stat builtInInfo;
  if (fstat(builtIn.get(), &builtInInfo) != 0 || !S_ISREG(builtInInfo.st_mode) || builtInInfo.st_uid != 0 ||
      (builtInInfo.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Refuse("the installed tool is not a root-owned file closed to others", kBuiltInTool);

  std::string copyName;
  Descriptor writing(CreateCopy(folder.get(), name, &copyName));
  if (!writing) return Refuse("cannot create the tool's copy", Reason());
  // The copy keeps the placed file's times, which the placement compares
  // with its template's to recognise an installed copy.
  const struct timespec times[2] = {placed.st_atim, placed.st_mtim};
  Descriptor running;
  std::string failure;
  if (!CopyAll(builtIn.get(), writing.get()) || fchmod(writing.get(), 0555) != 0 ||
      futimens(writing.get(), times) != 0) {
    failure = Reason();
  } else {
    // A program cannot be executed while a descriptor may write to it: the
    // copy runs through a read-only descriptor of its own.
    running.Reset(open(("/proc/self/fd/" + std::to_string(writing.get())).c_str(), O_RDONLY | O_CLOEXEC));
    if (!running) failure = Reason();
  }
  writing.Reset();
  if (failure.empty() && renameat(folder.get(), copyName.c_str(), folder.get(), name.c_str()) != 0) failure = Reason();
  if (!failure.empty()) {
    unlinkat(folder.get(), copyName.c_str(), 0);
    return Refuse("cannot put the tool's copy in place", failure);
  }

  std::vector<char*> arguments;
  arguments.push_back(argv[1]);
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  fexecve(running.get(), arguments.data(), environ);
  return Refuse("cannot run the tool", Reason());
}
