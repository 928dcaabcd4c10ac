// Foundation stand-in: file handles and pipes.
#pragma once

#include <Base/UniqueFD.h>
#include <Foundation/NSData.h>
#include <Foundation/NSObject.h>

#include <memory>

// Owns one descriptor and closes it once: at closeFile, or when the handle
// goes. After closeFile, fileDescriptor() is -1 and reads and writes do
// nothing.
class NSFileHandle : public NSObject {
 public:
  explicit NSFileHandle(int fd) : fFd(fd) {}

  int fileDescriptor() const { return fFd.get(); }
  // Reads until end of file. After a read error the bytes read so far are
  // returned, and *error (when given) receives the error number; it is 0
  // when the end was reached.
  NSData readDataToEndOfFile(int* error = nullptr);
  // Writes all of data; *error (when given) receives 0 or the error number
  // of the write that failed (EPIPE: the reader has gone).
  void writeData(const NSData& data, int* error = nullptr);
  void closeFile();

 private:
  base::UniqueFD fFd;
};

// A pipe: a task writes into fileHandleForWriting, the caller reads from
// fileHandleForReading. A task launched with this pipe closes the writing
// end in the caller's process, so that reading ends when the task (and
// whatever inherited its output) closes it.
class NSPipe : public NSObject {
 public:
  // Null when the system has no descriptors left.
  static std::shared_ptr<NSPipe> pipe();
  NSPipe(int readFd, int writeFd);

  NSFileHandle* fileHandleForReading() const { return fReading.get(); }
  NSFileHandle* fileHandleForWriting() const { return fWriting.get(); }

 private:
  std::shared_ptr<NSFileHandle> fReading;
  std::shared_ptr<NSFileHandle> fWriting;
};
