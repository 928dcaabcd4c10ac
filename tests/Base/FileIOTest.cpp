// The read and write loops over real pipes and devices: whole contents across
// many short reads and writes, the reader's limit, a signal in the middle.
#include <Base/FileIO.h>
#include <Base/UniqueFD.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

using base::UniqueFD;

namespace {

struct Pipe {
  UniqueFD reader;
  UniqueFD writer;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << errno;
    reader.Reset(fds[0]);
    writer.Reset(fds[1]);
  }
};

UniqueFD OpenDevice(const char* path, int flags) {
  UniqueFD fd(open(path, flags | O_CLOEXEC));
  if (!fd) ADD_FAILURE() << path << ": " << errno;
  return fd;
}

// SIGPIPE ignored for a test's life, so that a write to a pipe whose reader
// has gone ends with EPIPE instead of ending the test program.
class IgnoringSIGPIPE {
 public:
  IgnoringSIGPIPE() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    if (sigaction(SIGPIPE, &ignore, &fPrevious) != 0) ADD_FAILURE() << "sigaction: " << errno;
  }
  ~IgnoringSIGPIPE() { sigaction(SIGPIPE, &fPrevious, nullptr); }
  IgnoringSIGPIPE(const IgnoringSIGPIPE&) = delete;
  IgnoringSIGPIPE& operator=(const IgnoringSIGPIPE&) = delete;

 private:
  struct sigaction fPrevious = {};
};

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

}  // namespace

// A pipe holds far less than is sent, so both sides go through many short
// calls; the limit is inclusive: exactly the limit passes, one byte more is
// EFBIG with what fitted kept.
TEST(FileIO, PipeContentsArriveWholeAndTheLimitIsExact) {
  const IgnoringSIGPIPE ignoring;
  const std::string sent = Pattern(300000);
  struct Case {
    size_t limit;
    int result;
    size_t kept;
  } cases[] = {
      {base::kNoReadLimit, 0, sent.size()},
      {sent.size(), 0, sent.size()},
      {sent.size() - 1, EFBIG, sent.size() - 1},
      {0, EFBIG, 0},
  };
  for (const Case& c : cases) {
    Pipe pipe;
    int written = -1;
    std::thread writer([&] {
      written = base::WriteAll(pipe.writer.get(), sent.data(), sent.size());
      pipe.writer.Reset();
    });
    std::string got = "kept:";
    const int result = base::ReadToEnd(pipe.reader.get(), &got, c.limit);
    pipe.reader.Reset();  // a writer still going after EFBIG ends with EPIPE
    writer.join();
    EXPECT_EQ(result, c.result) << "limit " << c.limit;
    EXPECT_EQ(got, "kept:" + sent.substr(0, c.kept)) << "limit " << c.limit;
    if (c.result == 0) {
      EXPECT_EQ(written, 0);
    }
  }
}

TEST(FileIO, AnEndlessDeviceIsRefusedOrCutAtTheLimit) {
  const UniqueFD zero = OpenDevice("/dev/zero", O_RDONLY);
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(base::ReadToEnd(zero.get(), &bytes, 100000), EFBIG);
  EXPECT_EQ(bytes.size(), 100000u);

  std::string start;
  EXPECT_EQ(base::ReadAtMost(zero.get(), &start, 70000), 0);
  EXPECT_EQ(start, std::string(70000, '\0'));
  std::string none;
  EXPECT_EQ(base::ReadAtMost(zero.get(), &none, 0), 0);
  EXPECT_TRUE(none.empty());
}

TEST(FileIO, ReadAtMostStopsQuietlyAtAnEarlierEnd) {
  Pipe pipe;
  ASSERT_EQ(base::WriteAll(pipe.writer.get(), "short", 5), 0);
  pipe.writer.Reset();
  std::string got;
  EXPECT_EQ(base::ReadAtMost(pipe.reader.get(), &got, 4096), 0);
  EXPECT_EQ(got, "short");
}

TEST(FileIO, WriteFailuresAreReported) {
  const UniqueFD full = OpenDevice("/dev/full", O_WRONLY);
  EXPECT_EQ(base::WriteAll(full.get(), "x", 1), ENOSPC);

  {
    const IgnoringSIGPIPE ignoring;
    Pipe pipe;
    pipe.reader.Reset();
    EXPECT_EQ(base::WriteAll(pipe.writer.get(), "x", 1), EPIPE);
    EXPECT_EQ(errno, EPIPE);
  }

  EXPECT_EQ(base::WriteAll(-1, "x", 1), EBADF);
  std::string nothing;
  EXPECT_EQ(base::ReadToEnd(-1, &nothing), EBADF);
}

namespace {
std::atomic<int> gInterruptions{0};
void CountInterruption(int) { gInterruptions.fetch_add(1); }
}  // namespace

// A handler installed without SA_RESTART makes a blocked read end with EINTR;
// the reader goes on and still gets everything.
TEST(FileIO, ASignalDuringABlockedReadIsNotAnError) {
  struct sigaction count = {};
  struct sigaction previous = {};
  count.sa_handler = CountInterruption;
  ASSERT_EQ(sigaction(SIGUSR1, &count, &previous), 0);
  gInterruptions = 0;

  Pipe pipe;
  std::atomic<bool> done{false};
  int result = -1;
  std::string got;
  std::thread reader([&] {
    result = base::ReadToEnd(pipe.reader.get(), &got);
    done = true;
  });
  // Signals until several have landed on the reader, which blocks on the
  // empty pipe all the while: each one that finds it in read() interrupts it.
  while (gInterruptions.load() < 20 && !done) {
    pthread_kill(reader.native_handle(), SIGUSR1);
    std::this_thread::yield();
  }
  ASSERT_EQ(base::WriteAll(pipe.writer.get(), "after the signals", 17), 0);
  pipe.writer.Reset();
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(done);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(got, "after the signals");
}
