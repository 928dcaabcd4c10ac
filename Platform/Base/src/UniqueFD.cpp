#include <Base/UniqueFD.h>

#include <unistd.h>

#include <cerrno>

namespace base {

UniqueFD& UniqueFD::operator=(UniqueFD&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

void UniqueFD::Reset(int fd) {
  if (fd < 0) fd = -1;
  // Taking over the number already held must not close it under ourselves.
  if (fFd >= 0 && fFd != fd) {
    const int saved = errno;
    ::close(fFd);
    errno = saved;
  }
  fFd = fd;
}

int UniqueFD::Close() {
  if (fFd < 0) return 0;
  return ::close(std::exchange(fFd, -1));
}

}  // namespace base
