// File handles and pipes on POSIX descriptors.
#include <Foundation/NSFileHandle.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void NSFileHandle::closeFile() { fFd.Reset(); }

NSData NSFileHandle::readDataToEndOfFile() {
  std::vector<std::uint8_t> bytes;
  if (!fFd) return NSData();
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fFd.get(), buffer, sizeof buffer);
    if (got > 0) {
      bytes.insert(bytes.end(), buffer, buffer + got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  return NSData(std::move(bytes));
}

void NSFileHandle::writeData(const NSData& data) {
  size_t done = 0;
  while (fFd && done < data.length()) {
    const ssize_t put = ::write(fFd.get(), data.bytes() + done, data.length() - done);
    if (put > 0) {
      done += static_cast<size_t>(put);
    } else if (put < 0 && errno != EINTR) {
      break;
    }
  }
}

std::shared_ptr<NSPipe> NSPipe::pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  return std::make_shared<NSPipe>(fds[0], fds[1]);
}

NSPipe::NSPipe(int readFd, int writeFd)
    : fReading(std::make_shared<NSFileHandle>(readFd)), fWriting(std::make_shared<NSFileHandle>(writeFd)) {}
