// UninstallerHelper: the privileged helper tool of the uninstaller. It
// scrubs what it inherited, then lets the helper-tool runtime serve one
// request with its command procedure.

#include "PrivSec.h"
#include "Posix.h"

#include <fcntl.h>
#include <unistd.h>

long UninstallerHelperCommand(AuthorizationRef authorization, CFDictionaryRef request,
                              CFOwned<CFDictionaryRef>* response);

namespace {

// Descriptors 0 to 2 carry the request, the response and the diagnostics.
// Whichever is closed gets /dev/null, so that nothing opened later can land
// there; without a request and response channel there is nothing to serve.
bool StandardDescriptorsUsable() {
  bool usable = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int opened = open("/dev/null", O_RDWR);
    if (opened != fd) return false;
    if (fd <= 1) usable = false;
  }
  return usable;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A set-user-ID program must not trust an empty argument vector.
  if (argc < 1 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0')
    return PrivSecErrorToHelperToolResult(kHelperErrInternal);
  if (!StandardDescriptorsUsable()) return PrivSecErrorToHelperToolResult(kHelperErrInternal);
  if (argc > 2) return PrivSecErrorToHelperToolResult(kHelperErrInternal);

  int error = PrivSecDestroyInheritedEnvironment(kPrivSecKeepStandardFilesMask, argv);
  if (error == 0) error = PosixIgnoreSIGPIPE();
  if (error == 0) {
    AuthorizationRef authorization = PrivSecHelperToolCopyAuthRef();
    error = PrivSecHelperToolMain(STDIN_FILENO, STDOUT_FILENO, authorization, UninstallerHelperCommand, argc,
                                  const_cast<const char**>(argv));
  }
  return PrivSecErrorToHelperToolResult(error);
}
