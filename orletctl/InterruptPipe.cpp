#include "InterruptPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

int gWriteEnd = -1;
struct sigaction gPreviousInt;
struct sigaction gPreviousTerm;

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  // A full pipe already holds a wake-up; nothing more is needed.
  (void)!write(gWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

InterruptPipe::InterruptPipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  fRead.Reset(ends[0]);
  fWrite.Reset(ends[1]);
  gWriteEnd = fWrite.get();
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns to the loop
  fReady = sigaction(SIGINT, &action, &gPreviousInt) == 0 && sigaction(SIGTERM, &action, &gPreviousTerm) == 0;
}

InterruptPipe::~InterruptPipe() {
  if (!fRead) return;
  sigaction(SIGINT, &gPreviousInt, nullptr);
  sigaction(SIGTERM, &gPreviousTerm, nullptr);
  gWriteEnd = -1;
}

bool InterruptPipe::WaitFor(std::chrono::milliseconds timeout) {
  struct pollfd wait = {fRead.get(), POLLIN, 0};
  const int milliseconds = timeout.count() < 0 ? 0 : static_cast<int>(timeout.count());
  const int ready = poll(&wait, 1, milliseconds);
  if (ready < 0 && errno == EINTR) {
    // The handler has written its byte by now; look again without waiting.
    return poll(&wait, 1, 0) > 0;
  }
  return ready > 0;
}
