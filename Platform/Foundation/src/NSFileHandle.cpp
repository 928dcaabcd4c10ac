// File handles and pipes on POSIX descriptors.
#include <Foundation/NSFileHandle.h>

#include <Base/FileIO.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Wraps descriptors for whole-stream reads and writes, reporting an errno-style code through an
// optional pointer; a closed handle gives EBADF.
void NSFileHandle::closeFile() { fFd.Reset(); }

NSData NSFileHandle::readDataToEndOfFile(int* error) {
  std::vector<std::uint8_t> bytes;
  const int result = fFd ? base::ReadToEnd(fFd.get(), &bytes) : EBADF;
  if (error != nullptr) *error = result;
  return NSData(std::move(bytes));
}

void NSFileHandle::writeData(const NSData& data, int* error) {
  const int result = fFd ? base::WriteAll(fFd.get(), data.bytes(), data.length()) : EBADF;
  if (error != nullptr) *error = result;
}

std::shared_ptr<NSPipe> NSPipe::pipe() {
  int fds[2];
  // Close-on-exec is set as the pipe is made, so no program started meanwhile inherits an end; a
  // stray write end would keep readers from seeing end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  return std::make_shared<NSPipe>(fds[0], fds[1]);
}

NSPipe::NSPipe(int readFd, int writeFd)
    : fReading(std::make_shared<NSFileHandle>(readFd)), fWriting(std::make_shared<NSFileHandle>(writeFd)) {}
