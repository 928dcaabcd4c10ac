// SIGINT and SIGTERM as a readable descriptor (the self-pipe): the handler
// only writes one byte, which is async-signal-safe, and the watch loop waits
// on the read end with a timeout instead of sleeping.
//
// One per process; the handlers stay installed until it is destroyed, which
// restores the previous dispositions. Threading: the owner's thread.
#pragma once

#include <Base/UniqueFD.h>

#include <chrono>

class InterruptPipe {
 public:
  InterruptPipe();
  ~InterruptPipe();
  InterruptPipe(const InterruptPipe&) = delete;
  InterruptPipe& operator=(const InterruptPipe&) = delete;

  // Whether the pipe and both handlers are in place.
  bool IsReady() const { return fReady; }
  // Blocks until a signal has come or the time has passed: true for a signal.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  base::UniqueFD fRead;
  // The signal handler writes to this end through a global copy of its
  // number, which is cleared before the holder closes it.
  base::UniqueFD fWrite;
  bool fReady = false;
};
