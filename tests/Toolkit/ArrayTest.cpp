// CV::Array: block layout and exact sizing, walk order, sharing and the
// failure paths under injected memory faults.
#include <CV/Array.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using CarbonMemoryTesting::Operation;

namespace {

// With 8-byte pointers this takes 16 bytes without padding, the element size used in the block
// arithmetic below.
struct Record {
  std::uint64_t id;
  void* where;
  bool operator==(const Record&) const = default;
};

// Compares the number of live handles before and after each test, so arrays must be gone by the
// end of the test body or they count as leaks.
class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CarbonMemoryTesting::ClearFaults();
    fLive = CarbonMemoryTesting::LiveHandleCount();
  }
  void TearDown() override {
    // A fault that was armed but never fired would otherwise strike in a later test.
    CarbonMemoryTesting::ClearFaults();
    EXPECT_EQ(CarbonMemoryTesting::LiveHandleCount(), fLive) << "a block leaked";
  }
  // Reads the first four bytes of the block. The value counts the additional sharers: 0 for a sole
  // owner, 2 when three arrays use one block.
  template <typename T>
  static UInt32 ShareCount(const CV::Array<T>& a) {
    UInt32 n;
    std::memcpy(&n, *a.GetStorage(), sizeof n);
    return n;
  }
  template <typename T>
  static std::vector<T> Contents(const CV::Array<T>& a) {
    std::vector<T> v;
    for (unsigned long i = 0; i < a.GetCount(); ++i) v.push_back(a[i]);
    return v;
  }
  long fLive = 0;
};

TEST_F(ArrayTest, BlockIsSizedExactlyAndLaidOutHeaderFirst) {
  CV::Array<Record> a;
  // Even an empty array owns a block, made of the 8-byte header alone.
  EXPECT_EQ(GetHandleSize(a.GetStorage()), 8);
  const Record r0{7, &a}, r1{8, nullptr}, r2{9, this};
  EXPECT_EQ(a.Append(r0), 0u);
  EXPECT_EQ(GetHandleSize(a.GetStorage()), 8 + 16);
  EXPECT_EQ(a.Append(r1), 1u);
  EXPECT_EQ(a.Append(r2), 2u);
  EXPECT_EQ(GetHandleSize(a.GetStorage()), 8 + 3 * 16);

  const char* block = *a.GetStorage();
  UInt32 header[2];
  std::memcpy(header, block, sizeof header);
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 0u);
  Record at2;
  // Element 2 starts after the header and two records, at 8 + 2 * 16 = 40. Copying it out avoids
  // any demand on the block's alignment.
  std::memcpy(&at2, block + 8 + 2 * 16, sizeof at2);
  EXPECT_EQ(at2, r2);

  a.Delete(0);
  EXPECT_EQ(GetHandleSize(a.GetStorage()), 8 + 2 * 16);
  EXPECT_EQ(Contents(a), (std::vector<Record>{r1, r2}));
  // Takes the last element first, then the only one left, so both ends of the range are covered
  // and the block shrinks back to its header.
  a.Delete(1);
  a.Delete(0);
  EXPECT_EQ(a.GetCount(), 0u);
  EXPECT_EQ(GetHandleSize(a.GetStorage()), 8);
  EXPECT_EQ(HGetState(a.GetStorage()) & kHandleLockedMask, 0) << "an operation left the block locked";
}

TEST_F(ArrayTest, Contains) {
  CV::Array<int*> a;
  int x = 0, y = 0;
  EXPECT_FALSE(a.Contains(&x));
  a.Append(&x);
  a.Append(&y);
  EXPECT_TRUE(a.Contains(&x));
  EXPECT_TRUE(a.Contains(&y));
  EXPECT_FALSE(a.Contains(nullptr));
}

// Callbacks for ForEach() and the state of one walk. The state travels as an unsigned long, which
// therefore must be as wide as a pointer.
struct Walk {
  std::string seen;
  char stopAt = 0;
  unsigned long refcon = 0;
  static bool Visit(CV::Array<char>&, unsigned long index, char& c, unsigned long refcon) {
    auto* w = reinterpret_cast<Walk*>(refcon);
    w->seen += c;
    // Gives one digit, so it suits arrays of up to ten elements.
    w->seen += static_cast<char>('0' + index);
    // Returning false ends the walk after the current element, which has already been recorded:
    // stopping at 'b' in a, b, c leaves "c2b1".
    return c != w->stopAt;
  }
  static bool RecordRefcon(CV::Array<char>& array, unsigned long, char&, unsigned long refcon) {
    EXPECT_EQ(refcon, reinterpret_cast<unsigned long>(&array));
    return false;
  }
  static bool Upcase(CV::Array<char>&, unsigned long, char& c, unsigned long) {
    c = static_cast<char>(c - 'a' + 'A');
    return true;
  }
  static bool Throw(CV::Array<char>& array, unsigned long, char&, unsigned long) {
    EXPECT_NE(HGetState(array.GetStorage()) & kHandleLockedMask, 0) << "walk without the lock";
    throw 42L;
  }
};

TEST_F(ArrayTest, ForEachWalksFromLastToFirst) {
  CV::Array<char> a;
  for (char c : {'a', 'b', 'c'}) a.Append(c);
  Walk all;
  a.ForEach(&Walk::Visit, reinterpret_cast<unsigned long>(&all));
  EXPECT_EQ(all.seen, "c2b1a0");

  Walk stopped;
  stopped.stopAt = 'b';
  a.ForEach(&Walk::Visit, reinterpret_cast<unsigned long>(&stopped));
  EXPECT_EQ(stopped.seen, "c2b1");

  // With a refcon of 0 the callback is expected to receive the address of the array instead, which
  // RecordRefcon compares.
  a.ForEach(&Walk::RecordRefcon, 0);

  a.ForEach(&Walk::Upcase, 1);  // the callback writes into the block
  EXPECT_EQ(a[0], 'A');
  EXPECT_EQ(a[2], 'C');

  // The callback throws while the block is locked, so ForEach() has to release the lock on the way
  // out by exception too.
  EXPECT_THROW(a.ForEach(&Walk::Throw, 1), long);
  EXPECT_EQ(HGetState(a.GetStorage()) & kHandleLockedMask, 0) << "the throw left the block locked";
}

TEST_F(ArrayTest, FailedAppendAndDeleteKeepTheElements) {
  CV::Array<int> a;
  a.Append(1);
  a.Append(2);

  // Fails the next resize, which is the one Append() needs to make room for the third element.
  CarbonMemoryTesting::FailNth(Operation::kResize, 1);
  try {
    a.Append(3);
    FAIL() << "no throw";
  } catch (long code) {
    EXPECT_EQ(code, static_cast<long>(memFullErr));
  }
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2}));
  EXPECT_EQ(GetHandleSize(a.GetStorage()), 8 + 2 * 4);

  // A code other than the default shows that Delete() passes on the reported error rather than a
  // fixed one.
  CarbonMemoryTesting::FailNth(Operation::kResize, 1, memWZErr);
  try {
    a.Delete(0);
    FAIL() << "no throw";
  } catch (long code) {
    EXPECT_EQ(code, static_cast<long>(memWZErr));
  }
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2}));
  EXPECT_EQ(HGetState(a.GetStorage()) & kHandleLockedMask, 0);

  // And the array still works afterwards.
  EXPECT_EQ(a.Append(3), 2u);
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 3}));
}

TEST_F(ArrayTest, CopiesShareTheBlockUntilOneWrites) {
  CV::Array<int> a;
  a.Append(1);
  a.Append(2);
  {
    // Both copies refer to the block of a, so its count goes from 0 to 2 without a new block.
    CV::Array<int> b(a);
    auto* c = new CV::Array<int>(a);
    EXPECT_EQ(b.GetStorage(), a.GetStorage());
    EXPECT_EQ(ShareCount(a), 2u);

    delete c;  // a sharer goes: the block stays, one fewer sharer
    EXPECT_EQ(ShareCount(a), 1u);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2}));

    // Writing separates b from a: b gets its own block with a count of 0, and the count in a's
    // block drops from 1 to 0.
    b.Append(3);  // b takes a private copy first
    EXPECT_NE(b.GetStorage(), a.GetStorage());
    EXPECT_EQ(ShareCount(a), 0u);
    EXPECT_EQ(ShareCount(b), 0u);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2}));
    EXPECT_EQ(Contents(b), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(GetHandleSize(b.GetStorage()), 8 + 3 * 4);
  }
  // The clone is made on Delete as well, and a failed clone changes nothing.
  CV::Array<int> d(a);
  // Armed after d was made, so it hits the clone that Delete() needs. The fault fires once, which
  // lets the second Delete() below succeed.
  CarbonMemoryTesting::FailNth(Operation::kAllocate, 1);
  EXPECT_THROW(d.Delete(0), long);
  EXPECT_EQ(d.GetStorage(), a.GetStorage());
  EXPECT_EQ(ShareCount(a), 1u);
  d.Delete(0);
  EXPECT_EQ(Contents(d), (std::vector<int>{2}));
  EXPECT_EQ(Contents(a), (std::vector<int>{1, 2}));
}

TEST_F(ArrayTest, DestructionLeavesTheMarker) {
  // Placement in a local buffer keeps the bytes readable after the destructor has run, which a
  // normal variable or delete would not allow.
  alignas(CV::Array<int>) unsigned char space[sizeof(CV::Array<int>)];
  auto* a = new (space) CV::Array<int>();
  a->Append(5);
  a->~Array();
  // Read back through volatile: the object's lifetime is over, so the
  // compiler may otherwise assume the bytes are undefined.
  std::uintptr_t storageField = 0;
  const volatile unsigned char* bytes = space;
  for (size_t i = 0; i < sizeof storageField; ++i) {
    // Builds the value with the lowest address as the lowest byte, as on a little-endian machine.
    // It covers the first pointer-sized bytes of the object.
    storageField |= static_cast<std::uintptr_t>(bytes[i]) << (8 * i);
  }
  EXPECT_EQ(storageField, 0x68F168F1u);
}

}  // namespace
