// The tool runtime: the environment scrub, the limit table, the tool's
// refusals, self-repair, and a start with hostile inherited state.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro for the address sanitizer, while Clang answers through __has_feature. That
// test sits in an #if of its own, because a preprocessor without __has_feature could not parse the
// call.
#define PRIVSEC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PRIVSEC_ASAN 1
#endif
#endif

namespace {

// Serves as both user and group number wherever a child gives up root or a file is handed to an
// unprivileged owner.
constexpr uid_t kNobody = 65534;

// Runs body in a child process and returns what it wrote to its report
// file as key=value lines. The report goes through a file opened by path,
// because the scrub under test may close every inherited descriptor.
std::map<std::string, std::string> InChild(const std::function<void(const char* reportPath)>& body) {
  TempDir dir("privsec-test");
  chmod(dir.Path().c_str(), 0733);  // a child that dropped root writes here too
  const std::string report = dir.Path() + "/report";
  const pid_t child = fork();
  if (child == 0) {
    body(report.c_str());
    // Leaving through _exit keeps the child from destroying its copy of `dir`, which would take
    // the report away before the parent reads it.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The printed status is the raw wait status, so a child that ended with _exit(3) shows up as
  // 768, which is 3 * 256.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::map<std::string, std::string> values;
  std::ifstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    // The first equals sign splits the line, so a value may contain more of them. Lines without
    // one are dropped, and a repeated key keeps its last value.
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return values;
}

// Runs in the child, where a gtest failure would be lost; a failed open or a short write ends the
// child with code 3 instead, which InChild reports.
void WriteReport(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(3);
  close(fd);
}

// The state the scrub may reset, as text.
std::string DescribeState(const char* argv0, int scrubResult) {
  std::ostringstream out;
  out << "result=" << scrubResult << "\n";
  out << "argv0=" << argv0 << "\n";
  size_t environment = 0;
  // A cleared environment may leave `environ` null or pointing at an empty list; both count as 0.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) ++environment;
  out << "environment=" << environment << "\n";
  out << "fds=";
  // The callers build this text before WriteReport opens its file, so the report's own descriptor
  // is not in the list.
  for (int fd : OpenDescriptors()) out << fd << ",";
  out << "\n";
  struct sigaction action;
  sigaction(SIGUSR1, nullptr, &action);
  out << "sigusr1default=" << (action.sa_handler == SIG_DFL) << "\n";
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  out << "sigusr2blocked=" << sigismember(&mask, SIGUSR2) << "\n";
  // The umask can be read just by setting it, so it is put back at once. It is printed in decimal:
  // 077 appears as 63.
  const mode_t oldMask = umask(0);
  umask(oldMask);
  out << "umask=" << oldMask << "\n";
  char cwd[1024];
  out << "cwd=" << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  out << "nofile=" << limit.rlim_cur << "\n";
  getrlimit(RLIMIT_CORE, &limit);
  out << "core=" << limit.rlim_cur << "\n";
  struct itimerval timer;
  getitimer(ITIMER_REAL, &timer);
  out << "timer=" << timer.it_value.tv_sec << "\n";
  return out.str();
}

// Dirties the items that DescribeState prints, so that a scrub has something to reset. It must run
// in a child, as it changes the whole process; setup failures end that child with code 4 or 5.
void MakeStateHostile(const char* cwd) {
  setenv("PRIVSEC_ONE", "1", 1);
  setenv("PRIVSEC_TWO", "2", 1);
  if (open("/dev/null", O_RDONLY) < 0) _exit(4);
  signal(SIGUSR1, SIG_IGN);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGUSR2);
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  umask(0);
  if (chdir(cwd) != 0) _exit(5);
  // Fires once, after 100 seconds. That is long enough for the test to finish, since the SIGALRM
  // would otherwise kill the child.
  const struct itimerval timer = {{0, 0}, {100, 0}};
  setitimer(ITIMER_REAL, &timer, nullptr);
}

TEST(Scrub, MaskZeroResetsEverything) {
  char self[1024] = {};
  // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  auto state = InChild([](const char* report) {
    MakeStateHostile("/tmp");
    char name[] = "relative-name";
    char* argv[] = {name, nullptr};
    // Bits set in the mask name what to keep, so 0 resets everything. The call also replaces
    // argv[0], here a relative name, with the absolute path of the running file, which is why
    // `argv` is a writable array.
    const int result = PrivSecDestroyInheritedEnvironment(0, argv);
    WriteReport(report, DescribeState(argv[0], result));
  });
  EXPECT_EQ(state["result"], "0");
  EXPECT_EQ(state["argv0"], self);
  EXPECT_EQ(state["environment"], "0");
  // Not even descriptors 0 to 2 stay open.
  EXPECT_EQ(state["fds"], "");
  EXPECT_EQ(state["sigusr1default"], "1");
  EXPECT_EQ(state["sigusr2blocked"], "0");
  EXPECT_EQ(state["umask"], std::to_string(077));
  EXPECT_EQ(state["cwd"], "/");
  EXPECT_EQ(state["nofile"], "1024");
  EXPECT_EQ(state["core"], "0");
  EXPECT_EQ(state["timer"], "0");
}

TEST(Scrub, MaskAllOnesKeepsEverything) {
  TempDir dir("privsec-test");
  const std::string cwd = dir.Path();
  // The baseline goes through the same preparation without the scrub. Both children are forked
  // from the same process, so whatever differs between the two reports comes from the scrub, apart
  // from the timer.
  auto before = InChild([&](const char* report) {
    MakeStateHostile(cwd.c_str());
    WriteReport(report, DescribeState("relative-name", 0));
  });
  auto after = InChild([&](const char* report) {
    MakeStateHostile(cwd.c_str());
    char name[] = "relative-name";
    char* argv[] = {name, nullptr};
    // 0x3FF sets the ten lowest bits, and with them everything the report covers is kept.
    const int result = PrivSecDestroyInheritedEnvironment(0x3FF, argv);
    WriteReport(report, DescribeState(argv[0], result));
  });
  EXPECT_EQ(after["argv0"], "relative-name");
  EXPECT_NE(after["environment"], "0");
  // The timer ran down a little between the two children.
  before.erase("timer");
  const std::string timer = after["timer"];
  after.erase("timer");
  EXPECT_EQ(after, before);
  // The timer started at 100 seconds, so up to ten may pass before the child reads it.
  EXPECT_GE(std::stoi(timer), 90);
}

// getrlimit results of every resource in the table, soft and hard.
std::string Limits() {
  std::ostringstream out;
  for (int resource : {RLIMIT_CPU, RLIMIT_FSIZE, RLIMIT_DATA, RLIMIT_STACK, RLIMIT_CORE, RLIMIT_AS, RLIMIT_MEMLOCK,
                       RLIMIT_NPROC, RLIMIT_NOFILE}) {
    struct rlimit limit;
    getrlimit(resource, &limit);
    out << resource << ":" << limit.rlim_cur << "/" << limit.rlim_max << " ";
  }
  return out.str();
}

TEST(Scrub, LimitsAsNonRootSetSoftLimitsOnly) {
  auto state = InChild([](const char* report) {
    // Supplementary groups and group go before the user, because after setuid the process may no
    // longer change them. Code 6 marks a drop that failed.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(6);
    // Filled in the same order of resources as the loop after the call, which matches the entries
    // by position.
    std::vector<rlim_t> hard;
    for (int resource : {RLIMIT_CPU, RLIMIT_FSIZE, RLIMIT_DATA, RLIMIT_STACK, RLIMIT_CORE, RLIMIT_AS, RLIMIT_MEMLOCK,
                         RLIMIT_NPROC, RLIMIT_NOFILE}) {
      struct rlimit limit;
      getrlimit(resource, &limit);
      hard.push_back(limit.rlim_max);
    }
    const int result = PrivSecApplyResourceLimits();
    std::ostringstream out;
    out << "result=" << result << "\n";
    size_t index = 0;
    bool hardKept = true;
    for (int resource : {RLIMIT_CPU, RLIMIT_FSIZE, RLIMIT_DATA, RLIMIT_STACK, RLIMIT_CORE, RLIMIT_AS, RLIMIT_MEMLOCK,
                         RLIMIT_NPROC, RLIMIT_NOFILE}) {
      struct rlimit limit;
      getrlimit(resource, &limit);
      // Once a limit differs, && stops evaluating its right side and `index` no longer advances.
      // That does no harm, as `hardKept` then stays false.
      hardKept = hardKept && limit.rlim_max == hard[index++];
    }
    out << "hardKept=" << hardKept << "\n" << "limits=" << Limits() << "\n";
    WriteReport(report, out.str());
  });
  EXPECT_EQ(state["result"], "0");
  EXPECT_EQ(state["hardKept"], "1") << state["limits"];
  const std::string limits = state["limits"];
  // The colon and slash enclose the soft limit, so 1024 has to match as a whole and 10240 would
  // not pass.
  EXPECT_NE(limits.find(std::to_string(RLIMIT_NOFILE) + ":1024/"), std::string::npos) << limits;
  EXPECT_NE(limits.find(std::to_string(RLIMIT_STACK) + ":8388608/"), std::string::npos) << limits;
  EXPECT_NE(limits.find(std::to_string(RLIMIT_CORE) + ":0/"), std::string::npos) << limits;
}

TEST(PathToSelf, IsTheAbsolutePathOfTheRunningFile) {
  char* path = nullptr;
  ASSERT_EQ(GetPathToSelf(&path), 0);
  char self[1024] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  EXPECT_STREQ(path, self);
  // The path is allocated by GetPathToSelf and belongs to the caller.
  std::free(path);
  // The size is read and written: one byte is too little, so the call fails and stores the size it
  // needs, terminator included.
  uint32_t size = 1;
  char tiny[1];
  EXPECT_EQ(PosixGetExecutablePath(tiny, &size), -1);
  EXPECT_EQ(size, std::strlen(self) + 1);
}

// Starts the tool with the given argument vector and standard descriptors;
// returns its wait status.
int StartTool(const char* tool, std::vector<const char*> argv, int in, int out, bool closeStandard = false) {
  // The vector is passed by value, so the terminator is not added to the caller's table. An empty
  // vector becomes a lone null pointer, which is the argc 0 case.
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (closeStandard) {
      close(0);
      close(1);
      close(2);
    } else {
      // A negative number leaves the inherited descriptor in place. dup2 clears close-on-exec on
      // the new descriptor, so 0 and 1 reach the tool while the caller's O_CLOEXEC original does
      // not.
      if (in >= 0) dup2(in, 0);
      if (out >= 0) dup2(out, 1);
    }
    // The file to run is given apart from argv[0], so that argv[0] can be empty or absent.
    execv(tool, const_cast<char* const*>(argv.data()));
    // Reached just when execv failed; 99 cannot be mistaken for the 1 with which the tool refuses.
    _exit(99);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(ToolMain, RefusesBrokenArgumentsAndMissingStandardDescriptors) {
  struct Case {
    const char* what;
    std::vector<const char*> argv;
    bool closeStandard;
  } cases[] = {
      {"argc 0", {}, false},
      {"empty argv[0]", {""}, false},
      {"unknown mode", {PRIVSEC_TEST_TOOL, "--bogus"}, false},
      {"too many arguments", {PRIVSEC_TEST_TOOL, "--self-repair", "x"}, false},
      {"descriptors 0 to 2 closed", {PRIVSEC_TEST_TOOL}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int status = StartTool(PRIVSEC_TEST_TOOL, c.argv, devNull, devNull, c.closeStandard);
    close(devNull);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

// A copy of the test tool in a private folder, owned by nobody, mode 0755.
struct ToolCopy {
  TempDir dir{"privsec-test"};
  std::string path;
  ToolCopy() {
    path = dir.Path() + "/UninstallerHelper";
    std::filesystem::copy_file(PRIVSEC_TEST_TOOL, path);
    // The account nobody must be able to enter the folder to start the copy.
    chmod(dir.Path().c_str(), 0755);
    // A constructor cannot use ASSERT, so a failed chown aborts the test program. The mode is set
    // afterwards, as in the placement tests, because a chown may clear mode bits.
    if (geteuid() == 0 && chown(path.c_str(), kNobody, kNobody) != 0) std::abort();
    chmod(path.c_str(), 0755);
  }
  struct stat Stat() const {
    struct stat info = {};
    stat(path.c_str(), &info);
    return info;
  }
};

// Serves one request in self-repair mode, started by this process as root
// the way the privileged launch starts it.
struct SelfRepairRun {
  int status = 0;
  // The tool sends its process ID ahead of the response; this stays 0 if nothing could be read.
  int32_t pidSeen = 0;
  pid_t pid = 0;
  // Stays -1 when the process ID did not arrive and no response was read.
  int result = -1;
  CFOwned<CFDictionaryRef> response;
};

SelfRepairRun RunSelfRepair(const std::string& tool, bool asNobody) {
  SelfRepairRun run;
  SocketPair pair;
  CFOwned<CFMutableDictionaryRef> request = NewDictionary();
  CFDictionarySetValue(request, CFSTR("Report"), kCFBooleanTrue);
  // The request is small enough to wait in the socket buffer until the tool has been started.
  EXPECT_EQ(WriteDictionaryToDescriptor(request, pair.reader()), 0);
  // Ends the tool's input after the request, while the other direction stays open for the answer.
  shutdown(pair.reader(), SHUT_WR);
  run.pid = fork();
  if (run.pid == 0) {
    // One end of the socket pair serves as both standard input and standard output of the tool.
    dup2(pair.writer(), 0);
    dup2(pair.writer(), 1);
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(98);
    execl(tool.c_str(), tool.c_str(), "--self-repair", static_cast<char*>(nullptr));
    _exit(99);
  }
  // If the parent kept this end open, a tool that refuses and exits would not cause an end of
  // file, and the reads below would wait forever.
  pair.closeWriter();
  if (PosixRead(pair.reader(), &run.pidSeen, sizeof run.pidSeen, nullptr) == 0)
    run.result = CopyDictionaryTranslatingDescriptors(pair.reader(), &run.response);
  // The wait comes after the reads, since a tool blocked on writing a large response could not
  // exit.
  waitpid(run.pid, &run.status, 0);
  return run;
}

TEST(SelfRepair, RootRunMakesTheFileRootOwnedSetUIDAndServes) {
  if (geteuid() != 0) GTEST_SKIP() << "self-repair runs as root";
  ToolCopy copy;
  SelfRepairRun run = RunSelfRepair(copy.path, false);
  EXPECT_EQ(run.pidSeen, run.pid);  // the first four bytes
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(PrivSecGetErrorFromResponse(run.response), 0);
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  const struct stat after = copy.Stat();
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, kNobody);  // group unchanged
  // Set-user-ID without any write permission, the same mode that the placement tests accept for
  // reuse.
  EXPECT_EQ(after.st_mode, static_cast<mode_t>(0104555));
}

TEST(SelfRepair, RefusedWithoutRootOrForAFileWithAnotherName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up both cases";
  {
    // Started by an ordinary user: no authorization, nothing changes.
    ToolCopy copy;
    SelfRepairRun run = RunSelfRepair(copy.path, true);
    EXPECT_EQ(run.pidSeen, run.pid);
    EXPECT_FALSE(run.response);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    // The account owns the file and could have changed its mode, so the unchanged mode shows that
    // the tool stopped before touching it.
    EXPECT_EQ(copy.Stat().st_mode, static_cast<mode_t>(0100755));
    EXPECT_EQ(copy.Stat().st_uid, kNobody);
  }
  {
    // A second link to the file: repairing it would also change what the
    // other name points at, so it is refused.
    ToolCopy copy;
    const std::string other = copy.dir.Path() + "/other";
    ASSERT_EQ(link(copy.path.c_str(), other.c_str()), 0);
    SelfRepairRun run = RunSelfRepair(copy.path, false);
    EXPECT_FALSE(run.response);
    ASSERT_TRUE(WIFEXITED(run.status));
    // This refusal ends with 4, unlike the 1 for a missing authorization.
    EXPECT_EQ(WEXITSTATUS(run.status), 4);
    EXPECT_EQ(copy.Stat().st_mode, static_cast<mode_t>(0100755));
  }
}

struct HostileRun {
  int result = -1;
  int status = 0;
  CFOwned<CFDictionaryRef> response;
};

// The tool started straight from a process whose state is hostile; this
// test process plays the client over the socket.
HostileRun StartHostile(bool lowerFileSizeLimit) {
  HostileRun out;
  AuthorizationRef authorization = nullptr;
  EXPECT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &authorization), 0);
  // The external form is a block of bytes of fixed size, which lets the authorization travel over
  // the socket ahead of the request.
  AuthorizationExternalForm form;
  EXPECT_EQ(AuthorizationMakeExternalForm(authorization, &form), 0);
  SocketPair pair;
  const pid_t child = fork();
  if (child == 0) {
    std::vector<std::string> storage = {"LD_PRELOAD=/nonexistent/privsec-preload.so"};
    for (int i = 0; i < 1000; ++i) storage.push_back("HOSTILE_" + std::to_string(i) + "=value");
    // The pointers are collected after the last push_back, because a growing vector moves its
    // strings and would leave earlier pointers dangling. `storage` has to live until execve.
    std::vector<char*> environment;
    for (std::string& entry : storage) environment.push_back(entry.data());
    environment.push_back(nullptr);
    // Opened without close-on-exec, so the tool inherits all 200. This has to happen before the
    // descriptor limit drops to 256 further down.
    for (int i = 0; i < 200; ++i)
      if (open("/dev/null", O_RDONLY) < 0) _exit(90);
    umask(0);
    // Both soft and hard limit, so raising it again takes privilege; the limits below lower the
    // soft value and leave a higher hard one.
    const struct rlimit one = {1, 1};
    if (lowerFileSizeLimit) setrlimit(RLIMIT_FSIZE, &one);
    // Limits that starve ordinary tools: a few MiB of data, a small stack,
    // a handful of descriptors. A sanitizer-built tool cannot even start
    // under the data limit, so that build leaves it out.
    const struct rlimit data = {6 * 1024 * 1024, RLIM_INFINITY};
    const struct rlimit stack = {512 * 1024, RLIM_INFINITY};
    const struct rlimit files = {256, 4096};
#ifndef PRIVSEC_ASAN
    setrlimit(RLIMIT_DATA, &data);
#else
    // Keeps the unused variable from raising a warning in a sanitizer build.
    static_cast<void>(data);
#endif
    setrlimit(RLIMIT_STACK, &stack);
    setrlimit(RLIMIT_NOFILE, &files);
    // Set in the child because fork does not pass interval timers on, whereas execve keeps them.
    // It would fire every 50 seconds.
    const struct itimerval timer = {{50, 0}, {50, 0}};
    setitimer(ITIMER_REAL, &timer, nullptr);
    dup2(pair.writer(), 0);
    dup2(pair.writer(), 1);
    const char* argv[] = {PRIVSEC_TEST_TOOL, nullptr};
    execve(PRIVSEC_TEST_TOOL, const_cast<char* const*>(argv), environment.data());
    _exit(99);
  }
  pair.closeWriter();
  CFOwned<CFMutableDictionaryRef> request = NewDictionary();
  CFDictionarySetValue(request, CFSTR("Report"), kCFBooleanTrue);
  // Each echo starts with a label that the test searches for in the output. `env` lists the
  // environment this command received, and QUERY carries the exit code of the package lookup.
  CFStringRef run[] = {CFSTR("/bin/sh"), CFSTR("-c"),
                       CFSTR("env; echo FDS $(ls /proc/self/fd); echo UMASK $(umask); echo FSIZE $(ulimit -f); "
                             "echo LIMITS $(ulimit -d) $(ulimit -s) $(ulimit -n); "
                             "dpkg-query -S /bin/sh >/dev/null 2>&1; echo QUERY $?")};
  CFOwned<CFArrayRef> command = CFArrayCreate(nullptr, reinterpret_cast<const CFTypeRef*>(run), 3, &kCFTypeArrayCallBacks);
  CFDictionarySetValue(request, CFSTR("Run"), command);
  // Without --self-repair the tool expects the authorization first and the request after it.
  EXPECT_EQ(PosixWrite(pair.reader(), form.bytes, sizeof form.bytes, nullptr), 0);
  EXPECT_EQ(WriteDictionaryToDescriptor(request, pair.reader()), 0);
  shutdown(pair.reader(), SHUT_WR);
  // Read before waiting, so that the tool can finish writing its response and exit.
  out.result = CopyDictionaryTranslatingDescriptors(pair.reader(), &out.response);
  waitpid(child, &out.status, 0);
  AuthorizationFree(authorization, kAuthorizationFlagDestroyRights);
  return out;
}

TEST(HostileStart, ToolScrubsAndNothingItRunsInheritsTheState) {
  if (geteuid() != 0) GTEST_SKIP() << "direct mode needs the client to run as root";
  HostileRun run = StartHostile(false);
  ASSERT_EQ(run.result, 0);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  CFDictionaryRef response = run.response;
  auto number = [&](const char* key) {
    // A missing key leaves -999, which none of the expected values equals.
    long long value = -999;
    CFOwned<CFStringRef> name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef item = CFDictionaryGetValue(response, name);
    if (item != nullptr) CFNumberGetValue(static_cast<CFNumberRef>(item), kCFNumberLongLongType, &value);
    return value;
  };
  EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFDictionaryGetValue(response, CFSTR("Environment")))), 0);
  const auto open = static_cast<CFArrayRef>(CFDictionaryGetValue(response, CFSTR("OpenDescriptors")));
  ASSERT_EQ(CFArrayGetCount(open), 3);
  // The order of the list does not matter: three different descriptors add up to 3 just when they
  // are 0, 1 and 2.
  EXPECT_EQ(IntAt(open, 0) + IntAt(open, 1) + IntAt(open, 2), 0 + 1 + 2);
  EXPECT_EQ(number("Umask"), 077);
  EXPECT_EQ(number("TimerArmed"), 0);
  char output[8192] = {};
  ASSERT_TRUE(CFStringGetCString(static_cast<CFStringRef>(CFDictionaryGetValue(response, CFSTR("RunOutput"))), output,
                                 sizeof output, kCFStringEncodingUTF8));
  const std::string text = output;
  EXPECT_EQ(text.find("HOSTILE_"), std::string::npos) << text;
  EXPECT_EQ(text.find("LD_PRELOAD"), std::string::npos) << text;
  // Descriptor 3 is the directory that ls itself opens to list /proc/self/fd; none of the 200
  // inherited ones may appear.
  EXPECT_NE(text.find("FDS 0 1 2 3\n"), std::string::npos) << text;
  // The command runs with the customary 0022, although the tool itself reports 077 above.
  EXPECT_NE(text.find("UMASK 0022\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FSIZE unlimited\n"), std::string::npos) << text;
  // The limits of a Linux service, under which the package database loads.
  EXPECT_NE(text.find("LIMITS unlimited 8192 1024\n"), std::string::npos) << text;
  EXPECT_NE(text.find("QUERY 0\n"), std::string::npos) << text;
}

// A file-size limit of one block either goes or the tool refuses to serve:
// root without CAP_SYS_RESOURCE (a container) cannot lift it.
TEST(HostileStart, FileSizeLimitIsLiftedOrTheToolRefuses) {
  if (geteuid() != 0) GTEST_SKIP() << "direct mode needs the client to run as root";
  HostileRun run = StartHostile(true);
  ASSERT_TRUE(WIFEXITED(run.status));
  // The refusing branch: no response arrives and the tool ends with 4.
  if (run.result != 0) {
    EXPECT_FALSE(run.response);
    EXPECT_EQ(WEXITSTATUS(run.status), 4);
    return;
  }
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  // Starts at 0, so a value that could not be read fails the comparison with -1, which is how an
  // unlimited size appears as a signed number.
  long long limit = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(run.response, CFSTR("FileSizeLimit"))),
                   kCFNumberLongLongType, &limit);
  EXPECT_EQ(limit, -1);
}

}  // namespace
