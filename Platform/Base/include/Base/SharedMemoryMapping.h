// A move-only owner of one shared memory mapping (mmap with MAP_SHARED).
//
// Ownership: a SharedMemoryMapping owns the address range it maps and unmaps
// it exactly once, when it is destroyed or unmapped. Moving hands the range
// to the new holder and leaves the old one empty; copying is not allowed.
// data() lends the address: it stays valid exactly as long as the holder that
// owns it, so whoever keeps a pointer into the memory must keep the holder
// alive too. The mapping does not own the descriptor it was made from: that
// may be closed right after Map() returns, the memory stays.
//
// Unmap() is for code whose unmapping is a step with a result to report;
// the destructor unmaps silently and leaves errno as it found it.
//
// Threading: one holder belongs to one thread at a time; the memory itself
// is shared, with this process's other threads and with other processes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <utility>

namespace base {

class SharedMemoryMapping {
 public:
  SharedMemoryMapping() = default;
  // Maps size bytes of fd from offset 0. An empty holder when mmap fails
  // (errno tells why; a size of 0 is EINVAL).
  static SharedMemoryMapping Map(int fd, size_t size, int protection = PROT_READ | PROT_WRITE);

  SharedMemoryMapping(SharedMemoryMapping&& other) noexcept
      : fData(std::exchange(other.fData, nullptr)), fSize(std::exchange(other.fSize, 0)) {}
  SharedMemoryMapping& operator=(SharedMemoryMapping&& other) noexcept;
  SharedMemoryMapping(const SharedMemoryMapping&) = delete;
  SharedMemoryMapping& operator=(const SharedMemoryMapping&) = delete;
  ~SharedMemoryMapping();

  // The first byte of the mapping, still owned here; null when empty.
  void* data() const { return fData; }
  size_t size() const { return fSize; }
  explicit operator bool() const { return fData != nullptr; }

  // Unmaps now and returns munmap()'s result: 0, or -1 with errno set. The
  // holder is empty afterwards either way. 0 when empty.
  int Unmap();

 private:
  SharedMemoryMapping(void* data, size_t size) : fData(data), fSize(size) {}
  void* fData = nullptr;
  size_t fSize = 0;
};

}  // namespace base
