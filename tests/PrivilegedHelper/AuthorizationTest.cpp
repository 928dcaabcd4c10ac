// The Authorization stand-in: references, the external form and who may
// use it, and the privileged launch as root.

#include "ProcFacts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

namespace {

TEST(Authorization, ReferenceLifecycleAndArgumentChecks) {
  AuthorizationRef ref = nullptr;
  ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), errAuthorizationSuccess);
  ASSERT_NE(ref, nullptr);
  AuthorizationExternalForm form;
  ASSERT_EQ(AuthorizationMakeExternalForm(ref, &form), errAuthorizationSuccess);
  AuthorizationRef again = nullptr;
  EXPECT_EQ(AuthorizationCreateFromExternalForm(&form, &again), errAuthorizationSuccess);
  EXPECT_EQ(AuthorizationFree(again, kAuthorizationFlagDefaults), errAuthorizationSuccess);
  EXPECT_EQ(AuthorizationCopyRights(ref, nullptr, nullptr, kAuthorizationFlagDefaults, nullptr), errAuthorizationSuccess);
  AuthorizationItem unknown = {"com.example.unknown.right", 0, nullptr, 0};
  AuthorizationRights rights = {1, &unknown};
  if (geteuid() != 0 && getuid() != 0)
    EXPECT_EQ(AuthorizationCopyRights(ref, &rights, nullptr, kAuthorizationFlagExtendRights, nullptr),
              errAuthorizationDenied);
  else  // root holds every right
    EXPECT_EQ(AuthorizationCopyRights(ref, &rights, nullptr, kAuthorizationFlagExtendRights, nullptr),
              errAuthorizationSuccess);
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "relative/tool", kAuthorizationFlagDefaults, nullptr, nullptr),
            errAuthorizationInvalidPointer);
  EXPECT_EQ(AuthorizationFree(ref, kAuthorizationFlagDestroyRights), errAuthorizationSuccess);
  EXPECT_EQ(AuthorizationFree(nullptr, kAuthorizationFlagDefaults), errAuthorizationInvalidRef);

  AuthorizationExternalForm garbage = {};
  std::memcpy(garbage.bytes, "nonsense", 8);
  AuthorizationRef none = nullptr;
  EXPECT_EQ(AuthorizationCreateFromExternalForm(&garbage, &none), errAuthorizationInvalidRef);
  EXPECT_EQ(none, nullptr);
}

uint64_t StartTimeOf(pid_t pid) { return orlettest::StatField(pid, 22).value_or(0); }

// A process that receives a form on its standard-input socket accepts it
// only from the process at the other end, whatever the form says.
TEST(Authorization, ExternalFormIsTiedToTheSocketPeer) {
  AuthorizationRef ref = nullptr;
  ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), 0);
  AuthorizationExternalForm genuine;
  ASSERT_EQ(AuthorizationMakeExternalForm(ref, &genuine), 0);
  // The same form claiming to come from the parent of this process.
  AuthorizationExternalForm forged = genuine;
  const int32_t parent = getppid();
  const uint64_t parentStart = StartTimeOf(parent);
  std::memcpy(forged.bytes + 4, &parent, 4);
  std::memcpy(forged.bytes + 8, &parentStart, 8);

  SocketPair pair;
  ASSERT_EQ(PosixWrite(pair.reader(), genuine.bytes, 32, nullptr), 0);
  ASSERT_EQ(PosixWrite(pair.reader(), forged.bytes, 32, nullptr), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pair.writer(), 0);
    int code = 0;
    AuthorizationExternalForm received;
    AuthorizationRef peerRef = nullptr;
    if (PosixRead(0, received.bytes, 32, nullptr) != 0) _exit(100);
    if (AuthorizationCreateFromExternalForm(&received, &peerRef) != errAuthorizationSuccess) code |= 1;
    // Only the subject's own process may pass it further.
    AuthorizationExternalForm onward;
    if (peerRef != nullptr && AuthorizationMakeExternalForm(peerRef, &onward) != errAuthorizationExternalizeNotAllowed)
      code |= 2;
    AuthorizationRef forgedRef = nullptr;
    if (PosixRead(0, received.bytes, 32, nullptr) != 0) _exit(100);
    if (AuthorizationCreateFromExternalForm(&received, &forgedRef) != errAuthorizationInvalidRef) code |= 4;
    // Not launched by a privileged launch of its parent.
    AuthorizationRef privileged = nullptr;
    if (getuid() != 0 && AuthorizationCopyPrivilegedReference(&privileged, 0) != errAuthorizationInvalidRef) code |= 8;
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// As root the launch needs no one's consent and runs the tool directly; the
// communications pipe is one socket for both directions.
TEST(Authorization, LaunchAsRootHandsBackATwoWaySocket) {
  if (getuid() != 0) GTEST_SKIP() << "without root the launch goes through pkexec (road test)";
  AuthorizationRef ref = nullptr;
  ASSERT_EQ(AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &ref), 0);
  char dashC[] = "-c";
  char script[] = "echo ready; cat; echo $#";
  char* arguments[] = {dashC, script, nullptr};
  FILE* pipe = nullptr;
  ASSERT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/sh", kAuthorizationFlagDefaults, arguments, &pipe), 0);
  ASSERT_NE(pipe, nullptr);
  const int fd = fileno(pipe);
  ASSERT_EQ(PosixWrite(fd, "echoed\n", 7, nullptr), 0);
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  std::string all;
  char buffer[64];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(all, "ready\nechoed\n0\n");
  fclose(pipe);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  // A tool that ends before saying anything did not get going.
  char quiet[] = "exit 0";
  char* quietArguments[] = {dashC, quiet, nullptr};
  EXPECT_EQ(AuthorizationExecuteWithPrivileges(ref, "/bin/sh", kAuthorizationFlagDefaults, quietArguments, &pipe),
            errAuthorizationToolExecuteFailure);
  EXPECT_EQ(pipe, nullptr);
  AuthorizationFree(ref, kAuthorizationFlagDestroyRights);
}

}  // namespace
