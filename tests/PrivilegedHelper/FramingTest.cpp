// Framed dictionaries and descriptor messages over a real socket pair.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <thread>

namespace {

// Sends one message with the given data bytes and descriptors (none: no
// control data at all).
void SendMessage(int socket, const std::string& data, std::initializer_list<int> descriptors) {
  // iov_base is not const, but sendmsg only reads through it, so the cast does not lead to a write
  // into the string.
  struct iovec vector = {const_cast<char*>(data.data()), data.size()};
  struct msghdr message = {};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  // Room for four descriptors at most, which callers must not exceed. The alignment is needed
  // because the bytes are accessed as a cmsghdr.
  alignas(struct cmsghdr) unsigned char control[CMSG_SPACE(4 * sizeof(int))] = {};
  if (descriptors.size() > 0) {
    message.msg_control = control;
    // Must be set before CMSG_FIRSTHDR, which returns null when the control length cannot hold a
    // header. The space includes trailing padding while cmsg_len below does not: on 64-bit Linux
    // one descriptor gives 24 and 20 bytes.
    message.msg_controllen = CMSG_SPACE(descriptors.size() * sizeof(int));
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
    std::memcpy(CMSG_DATA(header), std::data(descriptors), descriptors.size() * sizeof(int));
  }
  // A failed assertion here leaves only this helper; the calling test goes on.
  ASSERT_EQ(sendmsg(socket, &message, 0), static_cast<ssize_t>(data.size()));
}

// Takes any CF type, not just an array, so that tests can also build frames with a wrong
// descriptor entry. The second key shows whether the rest of the dictionary survives the
// translation.
CFOwned<CFDictionaryRef> FrameNaming(CFTypeRef descriptors) {
  CFOwned<CFMutableDictionaryRef> frame = NewDictionary();
  CFDictionarySetValue(frame, kPrivSecFDs, descriptors);
  CFDictionarySetValue(frame, CFSTR("Other"), CFSTR("kept"));
  return frame;
}

TEST(Framing, RoundTripKeepsTheDictionary) {
  SocketPair pair;
  CFOwned<CFMutableDictionaryRef> sent = NewDictionary();
  CFDictionarySetValue(sent, CFSTR("CommandPath"), CFSTR("/x/uninstall.ss"));
  CFOwned<CFNumberRef> seven = NewInt(7);
  CFDictionarySetValue(sent, kPrivSecErrorNumber, seven);
  ASSERT_EQ(WriteDictionaryToDescriptor(sent, pair.writer()), 0);
  CFOwned<CFDictionaryRef> received;
  ASSERT_EQ(CopyDictionaryFromDescriptor(pair.reader(), &received), 0);
  EXPECT_TRUE(CFEqual(sent, received));
  EXPECT_EQ(PrivSecGetErrorFromResponse(received), 7);
}

// The length limit is on the text: 1 MiB passes, one byte more does not.
TEST(Framing, OneMebibyteIsTheLargestFrame) {
  for (const auto& [size, expected] : {std::pair<size_t, int>{1048576, 0}, {1048577, memFullErr}}) {
    SCOPED_TRACE(size);
    SocketPair pair;
    CFOwned<CFDictionaryRef> sent = DictionaryWithXmlSize(size);
    int writeResult = -1;
    // A frame of this size may not fit in the socket buffer, so writing and reading have to run at
    // the same time; on a single thread the write could block for good.
    std::thread writer([&] { writeResult = WriteDictionaryToDescriptor(sent, pair.writer()); });
    CFOwned<CFDictionaryRef> received;
    EXPECT_EQ(CopyDictionaryFromDescriptor(pair.reader(), &received), expected);
    EXPECT_EQ(static_cast<bool>(received), expected == 0);
    if (expected == 0) {
      EXPECT_TRUE(CFEqual(sent, received));
    }
    // When the frame is refused nobody reads the rest of it, and the writer could stay blocked.
    // Shutting the socket down ends its write, so that join returns. How far the writer got by
    // then is open, so its result is checked only for the accepted size, and only after the join.
    shutdown(pair.reader(), SHUT_RDWR);
    writer.join();
    if (expected == 0) {
      EXPECT_EQ(writeResult, 0);
    }
  }
}

TEST(Framing, MalformedFramesAreRefused) {
  // A well-formed property list whose root has the wrong type: it gets through the parser and must
  // fail on the type check, with a different error from text that does not parse.
  const std::string array =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array/>\n</plist>\n";
  struct Case {
    const char* what;
    // Kept apart from the text so that the header can lie: the last case announces 100 bytes and
    // sends 5.
    int32_t length;
    std::string text;
    int expected;
  } cases[] = {
      {"zero length", 0, "", paramErr},
      {"negative length", -1, "", memFullErr},
      {"length beyond the limit", 1048577, "", memFullErr},
      {"not a property list", 9, "not a pl!", coreFoundationUnknownErr},
      {"an array, not a dictionary", static_cast<int32_t>(array.size()), array, paramErr},
      {"text ends early", 100, "<?xml", EPIPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    WriteRawFrame(pair.writer(), c.length, c.text);
    // A zero length is refused without reading further: what follows stays.
    if (c.length == 0) {
      ASSERT_EQ(write(pair.writer(), "z", 1), 1);
    }
    // With the writer closed, a reader that wants more bytes meets end of stream instead of
    // waiting forever.
    pair.closeWriter();
    CFOwned<CFDictionaryRef> received;
    EXPECT_EQ(CopyDictionaryFromDescriptor(pair.reader(), &received), c.expected);
    EXPECT_FALSE(received);
    if (c.length == 0) {
      char next = 0;
      EXPECT_EQ(read(pair.reader(), &next, 1), 1);
      EXPECT_EQ(next, 'z');
    }
  }
  SocketPair shortHeader;
  // Half of the four-byte length, then end of stream: a cut header is reported like a cut text.
  ASSERT_EQ(write(shortHeader.writer(), "\x01\x00", 2), 2);
  shortHeader.closeWriter();
  CFOwned<CFDictionaryRef> none;
  EXPECT_EQ(CopyDictionaryFromDescriptor(shortHeader.reader(), &none), EPIPE);
}

TEST(Framing, ResponseWithoutDescriptorKeyArrivesUnchanged) {
  SocketPair pair;
  CFOwned<CFMutableDictionaryRef> sent = NewDictionary();
  CFDictionarySetValue(sent, CFSTR("CRUninstallLog"), CFSTR("done"));
  ASSERT_EQ(WriteDictionaryAndDescriptors(sent, pair.writer()), 0);
  CFOwned<CFDictionaryRef> received;
  // The writer is still open here, so a receiver that waited for a descriptor message would hang
  // rather than return.
  ASSERT_EQ(CopyDictionaryTranslatingDescriptors(pair.reader(), &received), 0);
  EXPECT_TRUE(CFEqual(sent, received));
}

TEST(Framing, EmptyDescriptorArrayArrivesAsANewEmptyArray) {
  SocketPair pair;
  CFOwned<CFArrayRef> none = NewIntArray({});
  ASSERT_EQ(WriteDictionaryAndDescriptors(FrameNaming(none).get(), pair.writer()), 0);
  CFOwned<CFDictionaryRef> received;
  ASSERT_EQ(CopyDictionaryTranslatingDescriptors(pair.reader(), &received), 0);
  CFTypeRef array = CFDictionaryGetValue(received, kPrivSecFDs);
  ASSERT_NE(array, nullptr);
  EXPECT_NE(array, none.get());
  EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(array)), 0);
}

TEST(Framing, TwoDescriptorsArriveValidAndInOrder) {
  SocketPair pair;
  const int first = MakeContentDescriptor("first");
  const int second = MakeContentDescriptor("second");
  CFOwned<CFArrayRef> sentNumbers = NewIntArray({first, second});
  ASSERT_EQ(WriteDictionaryAndDescriptors(FrameNaming(sentNumbers).get(), pair.writer()), 0);
  // The messages in flight keep the open files alive, so the sender may close its own numbers at
  // once. Those numbers can then be given out again on receipt, which is why the test compares
  // contents and not numbers.
  close(first);
  close(second);
  CFOwned<CFDictionaryRef> received;
  ASSERT_EQ(CopyDictionaryTranslatingDescriptors(pair.reader(), &received), 0);
  const auto array = static_cast<CFArrayRef>(CFDictionaryGetValue(received, kPrivSecFDs));
  ASSERT_EQ(CFArrayGetCount(array), 2);
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(received, CFSTR("Other")), CFSTR("kept")));
  const int a = IntAt(array, 0);
  const int b = IntAt(array, 1);
  EXPECT_EQ(ReadAllFrom(a), "first");
  EXPECT_EQ(ReadAllFrom(b), "second");
  // Received descriptors must not leak into programs that this process starts later.
  EXPECT_EQ(fcntl(a, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(b, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  PrivSecCloseDescriptorArray(array);
  EXPECT_EQ(fcntl(a, F_GETFD), -1);
}

// The first descriptor arrives well; the second message is broken. Nothing
// that arrived may stay open.
TEST(Framing, MalformedDescriptorMessageClosesEverythingReceived) {
  enum Kind { kWrongByte, kNoControl, kTwoDescriptors, kEndOfStream };
  for (Kind kind : {kWrongByte, kNoControl, kTwoDescriptors, kEndOfStream}) {
    SCOPED_TRACE(kind);
    SocketPair pair;
    const int good = MakeContentDescriptor("good");
    const int extra1 = MakeContentDescriptor("extra1");
    const int extra2 = MakeContentDescriptor("extra2");
    // Two entries make the receiver expect two messages. The first is sent properly below, and the
    // kind decides what becomes of the second.
    CFOwned<CFArrayRef> numbers = NewIntArray({good, extra1});
    ASSERT_EQ(WriteDictionaryToDescriptor(FrameNaming(numbers).get(), pair.writer()), 0);
    ASSERT_EQ(PosixWriteDescriptor(pair.writer(), good), 0);
    switch (kind) {
      case kWrongByte:
        // The descriptor itself is fine and only the data byte is wrong, so the receiver gets an
        // open descriptor from a message it rejects and has to close that one too.
        SendMessage(pair.writer(), "X", {extra1});
        break;
      case kNoControl:
        SendMessage(pair.writer(), "D", {});
        break;
      case kTwoDescriptors:
        SendMessage(pair.writer(), "D", {extra1, extra2});
        break;
      case kEndOfStream:
        break;
    }
    pair.closeWriter();
    close(good);
    close(extra1);
    close(extra2);
    // Taken after the test has closed its own copies, while the sent ones are still in flight.
    // Anything the receiver leaves open therefore shows up as an extra number in the comparison.
    const std::set<int> before = OpenDescriptors();
    CFOwned<CFDictionaryRef> received;
    // A message that arrives but is malformed gives EINVAL; one that never arrives gives EPIPE.
    EXPECT_EQ(CopyDictionaryTranslatingDescriptors(pair.reader(), &received), kind == kEndOfStream ? EPIPE : EINVAL);
    EXPECT_FALSE(received);
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST(Framing, DescriptorEntryThatIsNotAnArrayOfNumbersIsRefusedBeforeReceiving) {
  CFOwned<CFMutableArrayRef> withString = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFArrayAppendValue(withString, CFSTR("3"));
  struct Case {
    const char* what;
    CFTypeRef entry;
    int expected;
  };
  CFOwned<CFArrayRef> negative = NewIntArray({-1});
  CFOwned<CFNumberRef> notArray = NewInt(3);
  // The cases hold plain references, so the owning objects above have to outlive the loop.
  const Case cases[] = {
      {"entry not an array", notArray.get(), kHelperErrWrongType},
      {"element not a number", withString.get(), EINVAL},
      {"negative element", negative.get(), EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    const int offered = MakeContentDescriptor("offered");
    ASSERT_EQ(WriteDictionaryToDescriptor(FrameNaming(c.entry).get(), pair.writer()), 0);
    // A good message is waiting in the socket, so the refusal can only come from the entry in the
    // dictionary and not from a missing descriptor.
    ASSERT_EQ(PosixWriteDescriptor(pair.writer(), offered), 0);
    close(offered);
    const std::set<int> before = OpenDescriptors();
    CFOwned<CFDictionaryRef> received;
    EXPECT_EQ(CopyDictionaryTranslatingDescriptors(pair.reader(), &received), c.expected);
    EXPECT_EQ(OpenDescriptors(), before);
  }
  // The sending side refuses the same arrays.
  SocketPair pair;
  // The codes differ by side: for an entry that is no array the sender returns EINVAL, the
  // receiver kHelperErrWrongType.
  EXPECT_EQ(WriteDictionaryAndDescriptors(FrameNaming(withString).get(), pair.writer()), EINVAL);
  EXPECT_EQ(WriteDictionaryAndDescriptors(FrameNaming(notArray).get(), pair.writer()), EINVAL);
}

TEST(Framing, ReadDescriptorLeavesMinusOneOnFailure) {
  SocketPair pair;
  SendMessage(pair.writer(), "D", {});
  pair.closeWriter();
  int fd = -1;
  // The first call consumes the one message and rejects it for lacking a descriptor; the second
  // finds the stream at its end.
  EXPECT_EQ(PosixReadDescriptor(pair.reader(), &fd), EINVAL);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(PosixReadDescriptor(pair.reader(), &fd), EPIPE);
  EXPECT_EQ(fd, -1);
}

TEST(Posix, ReadReportsWhatArrivedBeforeEndOfStream) {
  SocketPair pair;
  ASSERT_EQ(write(pair.writer(), "abc", 3), 3);
  pair.closeWriter();
  char buffer[8];
  size_t got = 0;
  // Eight bytes are asked for and three arrive. The count is filled in although the call fails, so
  // a caller can tell a partial read from an empty one.
  EXPECT_EQ(PosixRead(pair.reader(), buffer, sizeof buffer, &got), EPIPE);
  EXPECT_EQ(got, 3u);
}

TEST(Posix, WriteToAClosedPeerIsEPIPE) {
  SocketPair pair;
  close(pair.fds[0]);
  // The closed number may be given out again by the system, so the pair must not keep it.
  pair.fds[0] = -1;
  // Starts at a value no one-byte write could give, which proves that the call stores the zero
  // itself. Getting a result at all also means that SIGPIPE must not end the process.
  size_t written = 99;
  EXPECT_EQ(PosixWrite(pair.writer(), "x", 1, &written), EPIPE);
  EXPECT_EQ(written, 0u);
}

// The gathered write goes on after short writes that end inside either
// piece (a pipe of one page takes a few kilobytes at a time), and the
// bytes arrive whole and in order; a gone peer is EPIPE.
TEST(Posix, WriteTwoSurvivesShortWritesInEitherPiece) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  ASSERT_GT(fcntl(pipeFds[1], F_SETPIPE_SZ, 4096), 0);
  std::string first(5000, 'a');
  std::string second(20000, 'b');
  // The pieces use different alphabets and periods, 23 lower-case and 19 upper-case letters, so
  // that lost, repeated or swapped stretches show up in the comparison.
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>('a' + i % 23);
  for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<char>('A' + i % 19);
  int result = -1;
  std::thread writer([&] {
    result = PosixWriteTwo(pipeFds[1], first.data(), first.size(), second.data(), second.size());
    // Gives the read loop below its end of stream; without it the loop would never finish.
    close(pipeFds[1]);
  });
  std::string received;
  // An odd size that does not divide the page, so the pipe drains in uneven steps.
  char chunk[777];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<size_t>(n));
  writer.join();
  close(pipeFds[0]);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received, first + second);

  SocketPair pair;
  close(pair.fds[0]);
  pair.fds[0] = -1;
  EXPECT_EQ(PosixWriteTwo(pair.writer(), "x", 1, "y", 1), EPIPE);
}

TEST(Posix, CopyDescriptorToDescriptorCopiesToEndOfStream) {
  SocketPair in;
  SocketPair out;
  // Large enough to need many rounds, with a distinct tail that shows whether the last part got
  // through.
  std::string payload(200000, 'q');
  payload += "end";
  std::thread writer([&] {
    PosixWrite(in.writer(), payload.data(), payload.size(), nullptr);
    in.closeWriter();
  });
  std::string copied;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(out.reader(), buffer, sizeof buffer)) > 0) copied.append(buffer, static_cast<size_t>(n));
  });
  // Copies on the main thread between the two helpers, and returns once the first writer has
  // closed its end.
  EXPECT_EQ(PosixCopyDescriptorToDescriptor(in.reader(), out.writer()), 0);
  writer.join();
  // Has to come before the join: the reader loops until end of stream, which it meets only when
  // this end is closed.
  out.closeWriter();
  reader.join();
  EXPECT_EQ(copied, payload);
}

// A close is a result, except of a number that was never open: that is a
// slip of the caller's, which the assertion text names.
TEST(Posix, CloseReportsAResultAndAbortsOnlyOnADescriptorThatWasNotOpen) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(PosixClose(fds[0]), 0);
  EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
  EXPECT_EQ(PosixClose(fds[1]), 0);
  // Far above what the death test's own pipe could take.
  const int neverOpened = 1000;
  // Makes sure the number really is unused, since otherwise the close would succeed and nothing
  // would abort.
  ASSERT_EQ(fcntl(neverOpened, F_GETFD), -1);
  // The death test runs the call in a child process, so the abort does not end the test run; the
  // text is matched against the child's standard error.
  EXPECT_DEATH(PosixClose(neverOpened), "failed assertion `error != EBADF'");
}

}  // namespace
