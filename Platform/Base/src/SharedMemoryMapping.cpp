/*
 * Maps and unmaps shared memory; assignment and destructor both release through Unmap, saving
 * errno around it.
 */
#include <Base/SharedMemoryMapping.h>

#include <cerrno>

namespace base {

SharedMemoryMapping SharedMemoryMapping::Map(int fd, size_t size, int protection) {
  void* data = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  // MAP_FAILED is not null, so it must not reach a holder, which would count as full.
  if (data == MAP_FAILED) return SharedMemoryMapping();
  return SharedMemoryMapping(data, size);
}

SharedMemoryMapping& SharedMemoryMapping::operator=(SharedMemoryMapping&& other) noexcept {
  if (this != &other) {
    const int saved = errno;
    Unmap();
    errno = saved;
    fData = std::exchange(other.fData, nullptr);
    fSize = std::exchange(other.fSize, 0);
  }
  return *this;
}

SharedMemoryMapping::~SharedMemoryMapping() {
  const int saved = errno;
  Unmap();
  errno = saved;
}

int SharedMemoryMapping::Unmap() {
  if (fData == nullptr) return 0;
  // Emptied before munmap, so even a failed call is not repeated by the destructor.
  void* data = std::exchange(fData, nullptr);
  return ::munmap(data, std::exchange(fSize, 0));
}

}  // namespace base
