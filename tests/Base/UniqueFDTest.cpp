// The descriptor holder closes exactly once, whatever hands it around.
#include <Base/UniqueFD.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

using base::UniqueFD;

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int OpenDevNull() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "open /dev/null: " << errno;
  return fd;
}

}  // namespace

TEST(UniqueFD, MovedDescriptorIsClosedOnceByItsLastHolder) {
  UniqueFD first(OpenDevNull());
  const int number = first.get();
  {
    UniqueFD second(std::move(first));
    EXPECT_EQ(first.get(), -1);
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), number);
    UniqueFD third;
    third = std::move(second);
    EXPECT_EQ(third.get(), number);
    EXPECT_TRUE(IsOpen(number));
  }
  EXPECT_FALSE(IsOpen(number));
  // The number is free again and the next open takes it; the moved-from
  // holder must not close the newcomer when it goes.
  const int reused = OpenDevNull();
  ASSERT_EQ(reused, number);
  first = UniqueFD();
  first.Reset();
  EXPECT_TRUE(IsOpen(reused));
  close(reused);
}

TEST(UniqueFD, AssignmentClosesWhatTheTargetHeld) {
  UniqueFD target(OpenDevNull());
  const int old = target.get();
  UniqueFD source(OpenDevNull());
  const int moved = source.get();
  target = std::move(source);
  EXPECT_FALSE(IsOpen(old));
  EXPECT_TRUE(IsOpen(moved));
  UniqueFD& alias = target;
  target = std::move(alias);  // moving into itself keeps the descriptor
  EXPECT_EQ(target.get(), moved);
  EXPECT_TRUE(IsOpen(moved));
}

TEST(UniqueFD, ReleaseHandsOverWithoutClosing) {
  int number = -1;
  {
    UniqueFD holder(OpenDevNull());
    number = holder.Release();
    EXPECT_FALSE(holder);
  }
  EXPECT_TRUE(IsOpen(number));
  close(number);
}

TEST(UniqueFD, ResetClosesTheOldAndKeepsErrno) {
  UniqueFD holder(OpenDevNull());
  const int old = holder.get();
  const int fresh = OpenDevNull();
  errno = ENOENT;
  holder.Reset(fresh);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(IsOpen(old));
  EXPECT_EQ(holder.get(), fresh);
  holder.Reset(fresh);  // taking over what it already holds closes nothing
  EXPECT_TRUE(IsOpen(fresh));
  holder.Reset();
  EXPECT_FALSE(IsOpen(fresh));
}

TEST(UniqueFD, CloseReportsItsResultAndEmptiesTheHolder) {
  UniqueFD holder(OpenDevNull());
  const int number = holder.get();
  EXPECT_EQ(holder.Close(), 0);
  EXPECT_FALSE(holder);
  EXPECT_FALSE(IsOpen(number));
  EXPECT_EQ(holder.Close(), 0);  // nothing held, nothing to close

  // A number that is not open: close's failure comes back to the caller.
  UniqueFD stale(number);
  EXPECT_EQ(stale.Close(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(stale);
}

TEST(UniqueFD, NegativeNumbersHoldNothing) {
  UniqueFD holder(-5);
  EXPECT_FALSE(holder);
  EXPECT_EQ(holder.get(), -1);
}
