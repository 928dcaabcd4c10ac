// The Uninstaller's entry: a Cocoa-style application whose main layout makes
// the UninstallerController.
//
// The helper tool is reached over pipes; a tool that dies mid-answer must
// give the engine an error, not kill the application with SIGPIPE, so that
// signal is ignored before anything else runs.

#include <AppKit/AppKit.h>
#include <Posix.h>

int main(int argc, char* argv[]) {
  const int error = PosixIgnoreSIGPIPE();
  if (error != 0) return error;
  return NSApplicationMain(argc, const_cast<const char**>(argv));
}
