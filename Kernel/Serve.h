// `orletsim serve`: listens on the kernel's socket until SIGINT or SIGTERM.
#pragma once

namespace orletsim {

// readyFd, when not -1, is the caller's descriptor to write one byte to once
// the socket listens; Serve owns it from the call on and closes it.
// Returns the process's exit status.
int Serve(int readyFd);

}  // namespace orletsim
