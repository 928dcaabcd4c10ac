// Thrown codes, the block locker and the default-heap allocator.
#include <CV/Base.h>
#include <gtest/gtest.h>

#include <type_traits>

namespace {

// HGetState() returns a signed byte; the cast keeps sign extension out of the mask.
bool IsLocked(Handle h) { return (static_cast<UInt8>(HGetState(h)) & kHandleLockedMask) != 0; }

TEST(ToolkitBase, ThrowHelpersThrowBareCodesOfTheRightType) {
  EXPECT_NO_THROW(CV::ThrowIfErrorFunc(0));
  EXPECT_NO_THROW(CV::ThrowIfErrorFunc(0L));
  try {
    CV::ThrowIfErrorFunc(-108L);
    FAIL() << "no throw";
  } catch (long code) {
    EXPECT_EQ(code, -108L);
  }
  try {
    // The value doesn't fit a positive int, so it arrives negative and is compared as unsigned. An
    // int argument is thrown as int, so a handler for long would miss it.
    CV::ThrowIfErrorFunc(static_cast<int>(0xE00002C5u));
    FAIL() << "no throw";
  } catch (int code) {
    EXPECT_EQ(static_cast<unsigned>(code), 0xE00002C5u);
  }
  // Unlike ThrowIfErrorFunc(), this throws a long even for an int argument.
  EXPECT_THROW(CV::ThrowErrorFunc(1023), long);
  try {
    CV::ThrowErrorFunc(0);  // always throws, even 0
    FAIL() << "no throw";
  } catch (long code) {
    EXPECT_EQ(code, 0L);
  }
}

TEST(ToolkitBase, LockerLeavesForeignLocksAndUnlocksOnlyAtTheOutermost) {
  Handle h = CV::NewHandleInDefaultHeap(4, false);
  {
    // Finds the block unlocked, so this locker sets the lock and is the one to clear it. The inner
    // locker finds it locked and must leave it so.
    CV::HandleLocker outer(h);
    EXPECT_TRUE(IsLocked(h));
    {
      CV::HandleLocker inner(h);
      EXPECT_TRUE(IsLocked(h));
    }
    EXPECT_TRUE(IsLocked(h)) << "the inner locker unlocked its outer's block";
  }
  EXPECT_FALSE(IsLocked(h));

  // Locked by hand before the locker exists, so the lock has to survive the locker's end.
  HLock(h);
  { CV::HandleLocker locker(h); }
  EXPECT_TRUE(IsLocked(h)) << "a locker unlocked a block somebody else locked";
  HUnlock(h);
  DisposeHandle(h);
}

TEST(ToolkitBase, DefaultHeapAllocator) {
  Handle cleared = CV::NewHandleInDefaultHeap(256, true);
  ASSERT_NE(cleared, nullptr);
  EXPECT_EQ(GetHandleSize(cleared), 256);
  for (long i = 0; i < 256; ++i) ASSERT_EQ((*cleared)[i], 0) << "byte " << i;
  // The allocator is identified by its function address, so a handle from the default heap must
  // lead back to this very function.
  EXPECT_EQ(CV::DeduceHandleAllocator(cleared), &CV::NewHandleInDefaultHeap);
  DisposeHandle(cleared);

  CarbonMemoryTesting::FailNth(CarbonMemoryTesting::Operation::kAllocate, 1, memFullErr);
  try {
    CV::NewHandleInDefaultHeap(8, false);
    FAIL() << "no throw";
  } catch (long code) {
    EXPECT_EQ(code, static_cast<long>(memFullErr));
  }
  // A negative 16-bit code arrives sign-extended.
  try {
    // A negative size is refused with memSCErr without any fault being armed.
    CV::NewHandleInDefaultHeap(-1, true);
    FAIL() << "no throw";
  } catch (long code) {
    EXPECT_EQ(code, static_cast<long>(memSCErr));
  }
}

// Checked by the compiler: making the wrapper copyable stops the build here instead of failing a
// test.
static_assert(!std::is_copy_constructible_v<CV::SystemWrapper<unsigned int>>);
static_assert(!std::is_copy_assignable_v<CV::SystemWrapper<unsigned int>>);

}  // namespace
