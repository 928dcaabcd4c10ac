// The directory-stream holder closes the stream, and the descriptor under
// it, when it goes, without disturbing errno.
#include <Base/UniqueDIR.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>

TEST(UniqueDIR, ClosesTheStreamsDescriptorAndKeepsErrno) {
  const int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    base::UniqueDIR stream(fdopendir(fd));
    ASSERT_TRUE(stream);
    EXPECT_NE(readdir(stream.get()), nullptr);
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}
