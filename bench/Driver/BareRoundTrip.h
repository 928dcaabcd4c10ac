// The physical limit the driver benchmarks are measured against: a bare
// round trip of given sizes over a UNIX packet socket to an echoing child
// process, so it crosses the same process boundary as a call to the kernel.
#pragma once

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// A user-client call of one scalar in and one out, as the kernel's frames
// carry it: request (length, op, connection, selector, form, count, one
// 64-bit scalar, empty structure, two capacities), reply (length, status,
// count, one 64-bit scalar, empty structure). The sizes of the bare round
// trip the property reads are measured against.
constexpr size_t kCallRequestBytes = 4 + 4 + 4 + 4 + 1 + 4 + 8 + 4 + 4 + 4;
constexpr size_t kCallReplyBytes = 4 + 4 + 4 + 8 + 4;

class BareRoundTrip {
 public:
  BareRoundTrip(size_t requestBytes, size_t replyBytes) : fRequest(requestBytes) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) < 0) std::abort();
    fChild = fork();
    if (fChild < 0) std::abort();
    if (fChild == 0) {
      close(fds[0]);
      char buffer[512] = {};
      while (recv(fds[1], buffer, sizeof buffer, 0) > 0) {
        if (send(fds[1], buffer, replyBytes, MSG_NOSIGNAL) < 0) break;
      }
      _exit(0);
    }
    close(fds[1]);
    fFd = fds[0];
  }
  ~BareRoundTrip() {
    close(fFd);
    int status;
    waitpid(fChild, &status, 0);
  }
  BareRoundTrip(const BareRoundTrip&) = delete;
  BareRoundTrip& operator=(const BareRoundTrip&) = delete;

  void Once() {
    char buffer[512] = {};
    if (send(fFd, buffer, fRequest, MSG_NOSIGNAL) < 0 || recv(fFd, buffer, sizeof buffer, 0) <= 0) {
      std::abort();
    }
  }

 private:
  size_t fRequest;
  int fFd = -1;
  pid_t fChild = -1;
};
