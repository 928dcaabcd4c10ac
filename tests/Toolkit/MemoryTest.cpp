// Memory Manager stand-in: blocks, locking, Munger and the fault controls.
#include <Carbon/MacMemory.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

using CarbonMemoryTesting::Operation;

namespace {

// Starts each test without armed faults and checks that it disposed of the handles it created.
class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CarbonMemoryTesting::ClearFaults();
    fLiveAtStart = CarbonMemoryTesting::LiveHandleCount();
  }
  void TearDown() override {
    CarbonMemoryTesting::ClearFaults();
    EXPECT_EQ(CarbonMemoryTesting::LiveHandleCount(), fLiveAtStart) << "a block leaked";
  }
  // Takes the length from the block, so NUL bytes and the exact size become part of the
  // comparison.
  static std::string Bytes(Handle h) { return std::string(*h, static_cast<size_t>(GetHandleSize(h))); }
  // Copies the characters without a terminator. The caller disposes of the handle. The allocation
  // isn't checked, so no allocation fault may be armed at this point.
  static Handle FromString(const std::string& s) {
    Handle h = NewHandle(static_cast<Size>(s.size()));
    std::memcpy(*h, s.data(), s.size());
    return h;
  }
  long fLiveAtStart = 0;
};

TEST_F(MemoryTest, NewHandleClearIsZeroedAndResizeKeepsContents) {
  Handle h = NewHandleClear(64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 64);
  EXPECT_EQ(std::string(*h, 64), std::string(64, '\0'));
  std::memcpy(*h, "abcdef", 6);
  SetHandleSize(h, 3);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(Bytes(h), "abc");
  // Only the first three bytes are compared after growing, because the contents of the added part
  // are not part of what is tested.
  SetHandleSize(h, 100);
  EXPECT_EQ(GetHandleSize(h), 100);
  EXPECT_EQ(std::string(*h, 3), "abc");
  DisposeHandle(h);
  EXPECT_EQ(MemError(), noErr);
}

TEST_F(MemoryTest, ZeroSizedBlockHasAMasterPointer) {
  Handle h = NewHandle(0);
  ASSERT_NE(h, nullptr);
  // A size of 0 still gives a usable pointer, so a null master pointer can't be taken as the sign
  // of an empty block.
  EXPECT_NE(*h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 0);
  DisposeHandle(h);
}

// MemError() reports on the latest call, so each check has to follow directly after the call it
// concerns.
TEST_F(MemoryTest, BadArgumentsSetMemError) {
  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(MemError(), memSCErr);
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
  DisposeHandle(nullptr);
  EXPECT_EQ(MemError(), nilHandleErr);
  Handle h = NewHandle(4);
  SetHandleSize(h, -5);
  EXPECT_EQ(MemError(), memSCErr);
  EXPECT_EQ(GetHandleSize(h), 4);
  DisposeHandle(h);
}

TEST_F(MemoryTest, LockedBlockStaysInPlaceAndCannotGrowBeyondItsStorage) {
  Handle h = NewHandle(16);
  EXPECT_EQ(HGetState(h) & kHandleLockedMask, 0);
  HLock(h);
  EXPECT_EQ(static_cast<UInt8>(HGetState(h)) & kHandleLockedMask, kHandleLockedMask);
  Ptr before = *h;
  // Shrinking a locked block keeps its storage of 16 bytes. Growing back to 16 therefore works in
  // place, while 17 would need a move and fails with the size left at 16.
  SetHandleSize(h, 8);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(*h, before);
  SetHandleSize(h, 16);  // back within what it already has
  EXPECT_EQ(MemError(), noErr);
  SetHandleSize(h, 17);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetHandleSize(h), 16);
  EXPECT_EQ(*h, before);

  // Saved while the block is locked, so HSetState() brings the lock back after HUnlock() has
  // cleared it.
  const SInt8 state = HGetState(h);
  HUnlock(h);
  EXPECT_EQ(HGetState(h) & kHandleLockedMask, 0);
  HSetState(h, state);
  EXPECT_NE(HGetState(h) & kHandleLockedMask, 0);
  HUnlock(h);
  SetHandleSize(h, 1000);
  EXPECT_EQ(MemError(), noErr);
  DisposeHandle(h);
}

TEST_F(MemoryTest, MungerCases) {
  struct Case {
    const char* name;
    std::string start;
    long offset;
    const char* target;  // null: the len1 bytes at offset
    long len1;
    const char* replacement;  // null: only look for the target
    long len2;
    long result;
    std::string after;
  };
  // After a replacement the result is the position behind the new bytes: for "replace longer",
  // offset 1 plus 4 bytes gives 5. "search and replace" starts at 2, skips the X at 1, finds the
  // one at 3 and returns 3 + 2 = 5. "search only" returns where the match starts, 2. A length of
  // -1 without a target reaches to the end of the block, and too long a range is cut there. A miss
  // or an offset outside gives -1 and changes nothing.
  const Case cases[] = {
      {"remove a range", "0123456789", 2, nullptr, 3, "", 0, 2, "0156789"},
      {"remove the tail", "0123456789", 7, nullptr, -1, "", 0, 7, "0123456"},
      {"remove at the end clips", "0123", 2, nullptr, 10, "", 0, 2, "01"},
      {"replace longer", "0123", 1, nullptr, 2, "abcd", 4, 5, "0abcd3"},
      {"replace shorter", "0123", 1, nullptr, 2, "x", 1, 2, "0x3"},
      {"insert", "0123", 4, nullptr, 0, "xy", 2, 6, "0123xy"},
      {"search and replace", "aXbXc", 2, "X", 1, "--", 2, 5, "aXb--c"},
      {"search only", "aXbXc", 0, "bX", 2, nullptr, 0, 2, "aXbXc"},
      {"not found", "aXbXc", 4, "X", 1, "", 0, -1, "aXbXc"},
      {"offset outside", "abc", 4, nullptr, 1, "", 0, -1, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h = FromString(c.start);
    EXPECT_EQ(Munger(h, c.offset, c.target, c.len1, c.replacement, c.len2), c.result);
    EXPECT_EQ(Bytes(h), c.after);
    DisposeHandle(h);
  }
}

TEST_F(MemoryTest, MungerRemovesInPlaceFromALockedBlock) {
  Handle h = FromString("0123456789");
  HLock(h);
  Ptr before = *h;
  // The replacement pointer must not be null, since null means search only. A valid address with
  // length 0 removes the range.
  static const char nothing = 0;
  EXPECT_EQ(Munger(h, 0, nullptr, 4, &nothing, 0), 0);
  EXPECT_EQ(*h, before);
  EXPECT_EQ(Bytes(h), "456789");
  HUnlock(h);
  DisposeHandle(h);
}

TEST_F(MemoryTest, InjectedFaultsHitTheNthOperationOfTheirKind) {
  // The second allocation fails; resizes don't count towards it.
  CarbonMemoryTesting::FailNth(Operation::kAllocate, 2);
  // First allocation, which passes. The resize after it is another kind of operation, so
  // NewHandleClear() below is the second allocation and fails.
  Handle a = NewHandle(8);
  ASSERT_NE(a, nullptr);
  SetHandleSize(a, 16);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(NewHandleClear(8), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_FALSE(CarbonMemoryTesting::FaultPending());
  Handle b = NewHandle(8);  // fired once only
  ASSERT_NE(b, nullptr);

  // A failed resize or removal leaves the block as it was, with the chosen code.
  std::memcpy(*a, "abcdefgh", 8);
  // Back to 8 bytes before the fault is armed, so that Bytes() compares just the text written
  // above.
  SetHandleSize(a, 8);
  CarbonMemoryTesting::FailNth(Operation::kResize, 1, memWZErr);
  SetHandleSize(a, 4);
  EXPECT_EQ(MemError(), memWZErr);
  EXPECT_EQ(Bytes(a), "abcdefgh");
  // Growth faults pass shrinks by, and the reverse.
  CarbonMemoryTesting::FailNth(Operation::kGrow, 1);
  // The shrink from 8 to 4 leaves the fault armed, and the growth back to 8 sets it off, so the
  // block stays at 4.
  SetHandleSize(a, 4);
  EXPECT_EQ(MemError(), noErr);
  SetHandleSize(a, 8);
  EXPECT_EQ(MemError(), memFullErr);
  CarbonMemoryTesting::FailNth(Operation::kShrink, 1);
  // Growing from 4 to 12 passes; the shrink to 8 then fails and leaves 12.
  SetHandleSize(a, 12);
  EXPECT_EQ(MemError(), noErr);
  SetHandleSize(a, 8);
  EXPECT_EQ(MemError(), memFullErr);
  EXPECT_EQ(GetHandleSize(a), 12);
  SetHandleSize(a, 8);
  // Written afresh, because the earlier shrink to 4 gave up the second half of the text.
  std::memcpy(*a, "abcdefgh", 8);

  CarbonMemoryTesting::FailNth(Operation::kAny, 1);
  static const char nothing = 0;
  // On a memory fault Munger() returns the error code itself in place of a position, and the bytes
  // stay as they were.
  EXPECT_EQ(Munger(a, 0, nullptr, 2, &nothing, 0), memFullErr);
  EXPECT_EQ(Bytes(a), "abcdefgh");
  DisposeHandle(a);
  DisposeHandle(b);
}

TEST_F(MemoryTest, MemErrorIsPerThread) {
  EXPECT_EQ(NewHandle(-1), nullptr);
  ASSERT_EQ(MemError(), memSCErr);
  // Starts at a value other than noErr, so the check below passes only if the thread stored its
  // own result.
  OSErr other = 1;
  std::thread t([&] {
    Handle h = NewHandle(1);
    other = MemError();
    DisposeHandle(h);
  });
  // Joining first makes the read of the shared variable free of a race. The successful calls in
  // the other thread must not have cleared the error kept for this one.
  t.join();
  EXPECT_EQ(other, noErr);
  EXPECT_EQ(MemError(), memSCErr);
}

}  // namespace
