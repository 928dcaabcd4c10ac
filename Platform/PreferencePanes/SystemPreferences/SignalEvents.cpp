/*
 * Signal numbers travel as single bytes through gPipe, which has to exist before sigaction
 * installs the handler that writes to it.
 */
#include "SignalEvents.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

int gPipe[2] = {-1, -1};

void OnSignal(int signal) {
  // write can change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t ignored = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

bool InstallSignalEvents(std::function<void(int)> onSignal) {
  // Non-blocking at both ends: a full pipe can't hang the handler, and the read loop ends once the
  // pipe is empty.
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  auto* notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [onSignal = std::move(onSignal)] {
    unsigned char byte = 0;
    while (::read(gPipe[0], &byte, 1) == 1) onSignal(byte);
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}
