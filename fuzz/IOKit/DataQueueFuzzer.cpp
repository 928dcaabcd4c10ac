// IODataQueueDequeue over queue memory whose every field is garbage: the
// reader must never touch memory outside the mapping (ASan watches).
//
// Input: u16 mapping size, u16 buffer capacity, then the queue memory.
#include <IOKit/IODataQueueClient.h>
#include <IOKit/IOKitStandIn.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size_t mapped = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % 8192;
  uint32_t capacity = (static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8) % 8192;
  data += 4;
  size -= 4;
  // Exactly the mapping's size on the heap, so ASan sees one byte too far.
  std::vector<uint8_t> memory(mapped == 0 ? 1 : mapped, 0);
  std::memcpy(memory.data(), data, size < memory.size() ? size : memory.size());
  IODataQueueStandInRegisterMemory(memory.data(), mapped);
  auto* queue = reinterpret_cast<IODataQueueMemory*>(memory.data());
  std::vector<uint8_t> out(capacity == 0 ? 1 : capacity);
  for (int k = 0; k < 64; ++k) {
    (void)IODataQueueDataAvailable(queue);
    if (IODataQueueEntry* e = IODataQueuePeek(queue)) {
      volatile uint32_t s = e->size;  // the peeked entry's header must lie inside
      (void)s;
    }
    uint32_t n = capacity;
    IOReturn r = IODataQueueDequeue(queue, out.data(), &n);
    if (r != kIOReturnSuccess) {
      if (r == kIOReturnNoSpace) capacity = n <= 8192 ? n : capacity;  // retry with a big enough buffer
      if (r != kIOReturnNoSpace) break;
      if (n > out.size()) break;
    }
  }
  IODataQueueStandInUnregisterMemory(memory.data());
  return 0;
}
