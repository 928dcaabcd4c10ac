// One privileged launch, for the end-to-end tests of the launch itself:
//   privsec-road-launch TOOL
// Prints "pid=N" (its process id, the one polkit is asked about), waits for
// a line on standard input (the test registers its authentication agent for
// this process meanwhile), then runs TOOL --self-repair through
// AuthorizationExecuteWithPrivileges and prints "status=N".
#include <Security/Authorization.h>

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: privsec-road-launch TOOL\n");
    return 2;
  }
  std::printf("pid=%d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 2;
  AuthorizationRef authorization = nullptr;
  OSStatus status = AuthorizationCreate(nullptr, nullptr, kAuthorizationFlagDefaults, &authorization);
  if (status == errAuthorizationSuccess) {
    char repair[] = "--self-repair";
    char* arguments[] = {repair, nullptr};
    FILE* pipe = nullptr;
    status = AuthorizationExecuteWithPrivileges(authorization, argv[1], kAuthorizationFlagDefaults, arguments, &pipe);
    if (pipe != nullptr) std::fclose(pipe);
    AuthorizationFree(authorization, kAuthorizationFlagDefaults);
  }
  std::printf("status=%d\n", static_cast<int>(status));
  return 0;
}
