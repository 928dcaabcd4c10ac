// The mapping holder unmaps exactly once and the memory really is shared.
#include <Base/SharedMemoryMapping.h>
#include <Base/UniqueFD.h>

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

using base::SharedMemoryMapping;
using base::UniqueFD;

namespace {

// mincore answers ENOMEM for a range that is not mapped.
bool IsMapped(void* address, size_t size) {
  // mincore writes one status byte per page, so the size is rounded up to whole 4096-byte pages:
  // 4096 gives 1 entry, 5000 would give 2, and so does 8192.
  std::vector<unsigned char> pages((size + 4095) / 4096);
  return mincore(address, size, pages.data()) == 0;
}

// A new memfd is empty, so ftruncate gives it its length before it is mapped; touching mapped
// pages past the end of the file would raise SIGBUS. ADD_FAILURE records a problem without leaving
// the function, so the descriptor is returned either way.
UniqueFD NewMemory(size_t size) {
  UniqueFD fd(memfd_create("base-test", MFD_CLOEXEC));
  if (!fd || ftruncate(fd.get(), static_cast<off_t>(size)) != 0) ADD_FAILURE() << "memfd: " << errno;
  return fd;
}

}  // namespace

TEST(SharedMemoryMapping, TwoMappingsOfOneDescriptorShareTheMemory) {
  UniqueFD memory = NewMemory(8192);
  SharedMemoryMapping writer = SharedMemoryMapping::Map(memory.get(), 8192);
  SharedMemoryMapping reader = SharedMemoryMapping::Map(memory.get(), 8192, PROT_READ);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(reader);
  memory.Reset();  // the mappings do not need the descriptor any more
  EXPECT_EQ(writer.size(), 8192u);
  // Offset 5000 lies 904 bytes into the second page, so sharing is checked beyond the first one.
  // The 7 bytes are the six letters and the terminating zero that EXPECT_STREQ relies on.
  std::memcpy(static_cast<char*>(writer.data()) + 5000, "shared", 7);
  EXPECT_STREQ(static_cast<const char*>(reader.data()) + 5000, "shared");
}

TEST(SharedMemoryMapping, MovedMappingIsUnmappedOnceByItsLastHolder) {
  UniqueFD memory = NewMemory(4096);
  SharedMemoryMapping first = SharedMemoryMapping::Map(memory.get(), 4096);
  ASSERT_TRUE(first);
  void* const address = first.data();
  {
    SharedMemoryMapping second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.size(), 0u);
    EXPECT_EQ(second.data(), address);
    SharedMemoryMapping third;
    third = std::move(second);
    EXPECT_EQ(third.data(), address);
    EXPECT_TRUE(IsMapped(address, 4096));
  }
  EXPECT_FALSE(IsMapped(address, 4096));
  // A new mapping may land at the same address; the moved-from holder must
  // leave it alone.
  SharedMemoryMapping again = SharedMemoryMapping::Map(memory.get(), 4096);
  ASSERT_TRUE(again);
  // Assignment makes the target drop what it holds. Had first still remembered the old address,
  // and again been placed there, this line would unmap the page that again owns.
  first = SharedMemoryMapping();
  EXPECT_TRUE(IsMapped(again.data(), 4096));
}

TEST(SharedMemoryMapping, AssignmentUnmapsWhatTheTargetHeld) {
  UniqueFD memory = NewMemory(4096);
  SharedMemoryMapping target = SharedMemoryMapping::Map(memory.get(), 4096);
  SharedMemoryMapping source = SharedMemoryMapping::Map(memory.get(), 4096);
  ASSERT_TRUE(target && source);
  // Both addresses are taken before the move, since afterwards target no longer leads to its old
  // one. Two live mappings never overlap, so one can vanish while the other stays.
  void* const old = target.data();
  void* const kept = source.data();
  target = std::move(source);
  EXPECT_FALSE(IsMapped(old, 4096));
  EXPECT_EQ(target.data(), kept);
  EXPECT_TRUE(IsMapped(kept, 4096));
}

TEST(SharedMemoryMapping, UnmapReportsItsResultAndEmptiesTheHolder) {
  UniqueFD memory = NewMemory(4096);
  SharedMemoryMapping mapping = SharedMemoryMapping::Map(memory.get(), 4096);
  ASSERT_TRUE(mapping);
  void* const address = mapping.data();
  EXPECT_EQ(mapping.Unmap(), 0);
  EXPECT_FALSE(mapping);
  EXPECT_FALSE(IsMapped(address, 4096));
  EXPECT_EQ(mapping.Unmap(), 0);
}

TEST(SharedMemoryMapping, FailedMapIsEmptyWithErrno) {
  struct Case {
    const char* name;
    int fd;
    size_t size;
    int error;
  };
  UniqueFD memory = NewMemory(4096);
  const Case cases[] = {
      {"closed descriptor", 1000000, 4096, EBADF},
      {"size 0", memory.get(), 0, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that an error left by the previous case cannot pass for this one's.
    errno = 0;
    SharedMemoryMapping mapping = SharedMemoryMapping::Map(c.fd, c.size);
    EXPECT_FALSE(mapping);
    EXPECT_EQ(mapping.data(), nullptr);
    EXPECT_EQ(errno, c.error);
  }
}
