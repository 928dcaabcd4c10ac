// A handle says why a read or write stopped short instead of keeping it.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

TEST(NSFileHandle, ReadAndWriteReportTheirErrors) {
  struct sigaction ignore = {};
  struct sigaction previous = {};
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process before
  // EPIPE can be seen. The old action is restored at the end.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);

  auto pipe = NSPipe::pipe();
  ASSERT_NE(pipe, nullptr);
  // Starting from -1 shows that success really stores 0.
  int error = -1;
  const std::uint8_t bytes[] = {'o', 'k'};
  pipe->fileHandleForWriting()->writeData(NSData(std::vector<std::uint8_t>(bytes, bytes + 2)), &error);
  EXPECT_EQ(error, 0);
  // The read below ends only once no writer is left, so this end must be closed first.
  pipe->fileHandleForWriting()->closeFile();
  error = -1;
  const NSData read = pipe->fileHandleForReading()->readDataToEndOfFile(&error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(read.length(), 2u);

  // The reader has gone: the write is refused, not silently dropped.
  auto orphan = NSPipe::pipe();
  ASSERT_NE(orphan, nullptr);
  orphan->fileHandleForReading()->closeFile();
  orphan->fileHandleForWriting()->writeData(NSData(std::vector<std::uint8_t>(bytes, bytes + 2)), &error);
  EXPECT_EQ(error, EPIPE);
  sigaction(SIGPIPE, &previous, nullptr);

  // A folder opens for reading, but read on it fails with EISDIR.
  NSFileHandle folder(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(folder.fileDescriptor(), 0);
  EXPECT_EQ(folder.readDataToEndOfFile(&error).length(), 0u);
  EXPECT_EQ(error, EISDIR);
  folder.closeFile();
  // The descriptor is closed now, so the error changes to EBADF.
  folder.readDataToEndOfFile(&error);
  EXPECT_EQ(error, EBADF);
}
