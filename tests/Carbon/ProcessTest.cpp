// Process Manager stand-in against real processes: children of the test,
// one of them inside a test application bundle, one under the name of a
// polkit authentication agent.
#include <Carbon/Processes.h>
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "TestChild.h"

namespace {

std::string PathOf(const FSRef& ref) {
  UInt8 path[kFSRefPathCapacity];
  if (FSRefMakePath(&ref, path, sizeof path) != noErr) return {};
  return reinterpret_cast<const char*>(path);
}

ProcessSerialNumber SerialNumberOf(pid_t pid) {
  ProcessSerialNumber psn{0, 0};
  EXPECT_EQ(GetProcessForPID(pid, &psn), noErr);
  return psn;
}

bool Same(const ProcessSerialNumber& a, const ProcessSerialNumber& b) {
  return a.highLongOfPSN == b.highLongOfPSN && a.lowLongOfPSN == b.lowLongOfPSN;
}

// The bundle identifier the uninstall engine reads for a process.
std::string BundleIdentifierOf(const ProcessSerialNumber& psn) {
  FSRef location;
  if (GetProcessBundleLocation(&psn, &location) != noErr) return "<no location>";
  const std::string path = PathOf(location);
  CFOwned<CFURLRef> url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.c_str()), static_cast<CFIndex>(path.size()), true);
  CFOwned<CFBundleRef> bundle = CFBundleCreate(kCFAllocatorDefault, url.get());
  if (!bundle) return "<no bundle>";
  CFStringRef identifier = CFBundleGetIdentifier(bundle.get());
  if (identifier == nullptr) return "";
  char text[256];
  return CFStringGetCString(identifier, text, sizeof text, kCFStringEncodingUTF8) ? text : "<unreadable>";
}

TEST(ProcessManager, WalkFromNoProcessReachesEveryVisibleProcessThenProcNotFound) {
  TestChild child({CARBON_TEST_IDLE});
  ASSERT_GT(child.pid(), 0);
  const ProcessSerialNumber childPSN = SerialNumberOf(child.pid());
  const ProcessSerialNumber selfPSN = SerialNumberOf(getpid());

  ProcessSerialNumber psn{0, kNoProcess};
  std::vector<ProcessSerialNumber> walked;
  OSErr error = noErr;
  while ((error = GetNextProcess(&psn)) == noErr) {
    ASSERT_NE(psn.highLongOfPSN, 0u);
    if (!walked.empty()) {
      ASSERT_GT(psn.lowLongOfPSN, walked.back().lowLongOfPSN);
    }
    walked.push_back(psn);
    ASSERT_LT(walked.size(), 1000000u);
  }
  EXPECT_EQ(error, procNotFound);
  auto holds = [&](const ProcessSerialNumber& wanted) {
    for (const ProcessSerialNumber& seen : walked) {
      if (Same(seen, wanted)) return true;
    }
    return false;
  };
  EXPECT_TRUE(holds(childPSN));
  EXPECT_TRUE(holds(selfPSN));

  pid_t pid = 0;
  EXPECT_EQ(GetProcessPID(&childPSN, &pid), noErr);
  EXPECT_EQ(pid, child.pid());

  // Once the child has gone, its number names nothing, and a walk from it
  // still goes on to the processes after it.
  child.CloseAndWait();
  EXPECT_EQ(GetProcessPID(&childPSN, &pid), procNotFound);
  ProcessSerialNumber fromGone = childPSN;
  const OSErr next = GetNextProcess(&fromGone);
  EXPECT_TRUE(next == noErr || next == procNotFound);
  if (next == noErr) {
    EXPECT_GT(fromGone.lowLongOfPSN, childPSN.lowLongOfPSN);
  }
}

TEST(ProcessManager, SerialNumbersDoNotOutliveTheirProcess) {
  ProcessSerialNumber self = SerialNumberOf(getpid());
  ProcessSerialNumber otherRun = self;
  otherRun.highLongOfPSN += 1;  // the same id with another start time: a later process
  pid_t pid = 0;
  FSRef location;
  EXPECT_EQ(GetProcessPID(&otherRun, &pid), procNotFound);
  EXPECT_EQ(GetProcessBundleLocation(&otherRun, &location), procNotFound);
  EXPECT_EQ(SetFrontProcess(&otherRun), procNotFound);

  ProcessSerialNumber system{0, kSystemProcess};
  EXPECT_EQ(GetNextProcess(&system), paramErr);
  EXPECT_EQ(GetNextProcess(nullptr), paramErr);
  EXPECT_EQ(GetProcessPID(&system, &pid), paramErr);
  EXPECT_EQ(GetProcessForPID(0, &self), procNotFound);
}

TEST(ProcessManager, BundleLocationOfAnApplicationABareProgramAndTheAuthenticationAgent) {
  struct Case {
    const char* program;
    std::string location;
    std::string identifier;
  };
  const std::string idle = CARBON_TEST_IDLE;
  const Case cases[] = {
      {CARBON_TEST_APP_PROGRAM, CARBON_TEST_APP_BUNDLE, "com.corvane.test.carbon-app"},
      {CARBON_TEST_IDLE, idle.substr(0, idle.rfind('/')), ""},
      {CARBON_TEST_AGENT, CARBON_SECURITY_AGENT_BUNDLE, "com.apple.securityagent"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.program);
    TestChild child({test.program});
    ASSERT_GT(child.pid(), 0);
    const ProcessSerialNumber psn = SerialNumberOf(child.pid());
    FSRef location;
    ASSERT_EQ(GetProcessBundleLocation(&psn, &location), noErr);
    EXPECT_EQ(PathOf(location), test.location);
    EXPECT_EQ(BundleIdentifierOf(psn), test.identifier);
  }
}

}  // namespace

// A process whose program was removed (a test's temporary folder cleaned up
// under it, an in-memory program) has no place, so it is not listed: a walk
// that examines the bundle of every process it meets finds no process
// without one.
TEST(ProcessManager, AProcessWhoseProgramIsGoneIsNotListed) {
  char folder[] = "/tmp/carbon-gone-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string program = std::string(folder) + "/idle";
  {
    FILE* in = std::fopen(CARBON_TEST_IDLE, "rb");
    FILE* out = std::fopen(program.c_str(), "wb");
    ASSERT_TRUE(in != nullptr && out != nullptr);
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) ASSERT_EQ(std::fwrite(buffer, 1, got, out), got);
    std::fclose(in);
    ASSERT_EQ(std::fclose(out), 0);
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
  }
  TestChild child({program});
  ASSERT_GT(child.pid(), 0);
  ProcessSerialNumber psn{0, kNoProcess};
  ASSERT_EQ(GetProcessForPID(child.pid(), &psn), noErr);
  ASSERT_EQ(unlink(program.c_str()), 0);
  ASSERT_EQ(rmdir(folder), 0);

  EXPECT_EQ(GetProcessForPID(child.pid(), &psn), procNotFound);
  ProcessSerialNumber walk{0, kNoProcess};
  OSErr error = noErr;
  while ((error = GetNextProcess(&walk)) == noErr) {
    EXPECT_NE(walk.lowLongOfPSN, static_cast<UInt32>(child.pid()));
    FSRef location;
    const OSStatus where = GetProcessBundleLocation(&walk, &location);
    // A process may end between the two calls; it is then not found.
    EXPECT_TRUE(where == noErr || where == procNotFound) << "process " << walk.lowLongOfPSN << ": " << where;
  }
  EXPECT_EQ(error, procNotFound);
  child.CloseAndWait();
}
