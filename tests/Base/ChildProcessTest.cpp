// The one fork-and-exec: the child gets exactly the standard descriptors it
// was given, none of the caller's others, the caller's setup step, and the
// exit statuses that tell a failed setup from a failed exec.
#include <Base/ChildProcess.h>
#include <Base/UniqueFD.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using base::ChildSetup;
using base::UniqueFD;

namespace {

char kShell[] = "/bin/sh";
char kDashC[] = "-c";
char* const kNoEnvironment[] = {nullptr};

struct Pipe {
  UniqueFD read;
  UniqueFD write;
};

Pipe MakePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << errno;
  return Pipe{UniqueFD(ends[0]), UniqueFD(ends[1])};
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Runs `sh -c script` with setup, its output and error joined into a pipe;
// returns what it wrote and its wait status.
std::string RunShell(std::string script, ChildSetup setup, int* status) {
  Pipe out = MakePipe();
  if (setup.output == -1) setup.output = out.write.get();
  if (setup.error == -1) setup.error = out.write.get();
  char* const argv[] = {kShell, kDashC, script.data(), nullptr};
  const pid_t child = base::StartChild(kShell, argv, kNoEnvironment, setup);
  EXPECT_GT(child, 0);
  out.write.Reset();
  std::string text = ReadToEnd(out.read.get());
  EXPECT_TRUE(base::WaitForChild(child, status));
  return text;
}

bool ChangeToRoot() { return chdir("/") == 0; }
bool Refuse() { return false; }

}  // namespace

TEST(ChildProcess, ChildHasTheGivenStreamsAndNoneOfTheCallersOtherDescriptors) {
  Pipe in = MakePipe();
  ASSERT_EQ(write(in.write.get(), "hello\n", 6), 6);
  in.write.Reset();
  // Opened without close-on-exec: only the close in the child keeps it there.
  const UniqueFD inheritable(open("/dev/null", O_RDONLY));
  ASSERT_TRUE(inheritable);
  ChildSetup setup;
  setup.input = in.read.get();
  int status = 0;
  const std::string script = "read line; echo \"out $line\"; echo err >&2; "
                             "if [ -e /proc/$$/fd/" + std::to_string(inheritable.get()) + " ]; then echo leaked; fi";
  EXPECT_EQ(RunShell(script, setup, &status), "out hello\nerr\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ChildProcess, SetupStepRunsOnlyInTheChildAndItsRefusalHasItsOwnStatus) {
  char before[1024];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_NE(std::string(before), "/");
  ChildSetup setup;
  setup.prepare = ChangeToRoot;
  int status = 0;
  EXPECT_EQ(RunShell("pwd", setup, &status), "/\n");
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char after[1024];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(after, before);

  setup.prepare = Refuse;
  setup.setupFailureStatus = 126;
  setup.execFailureStatus = 127;
  EXPECT_EQ(RunShell("echo ran", setup, &status), "");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 126);
}

TEST(ChildProcess, ProgramThatCannotRunEndsWithTheExecFailureStatus) {
  char program[] = "/nonexistent/program";
  char* const argv[] = {program, nullptr};
  ChildSetup setup;
  setup.setupFailureStatus = 126;
  setup.execFailureStatus = 125;
  const pid_t child = base::StartChild(program, argv, kNoEnvironment, setup);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_TRUE(base::WaitForChild(child, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 125);
  // A second wait finds no child and says so.
  EXPECT_FALSE(base::WaitForChild(child, &status));
  EXPECT_EQ(errno, ECHILD);
}
