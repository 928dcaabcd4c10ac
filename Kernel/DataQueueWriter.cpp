/*
 * Lays out and fills the queue memory the kernel shares with a client. Initialising stores the
 * data area's size and leaves head and tail at 0. Enqueueing reads both offsets, picks a place,
 * copies the entry and moves tail last.
 */
#include "DataQueueWriter.h"

#include <atomic>
#include <cstring>

namespace orletsim {
namespace {

constexpr uint32_t kHeader = 12;
constexpr uint32_t kEntryHeader = 4;

struct Layout {
  uint32_t queueSize;
  uint32_t head;
  uint32_t tail;
};

std::atomic_ref<uint32_t> Field(void* memory, size_t offset) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(static_cast<char*>(memory) + offset));
}

}  // namespace

void DataQueueInit(void* memory, size_t mappedBytes) {
  std::memset(memory, 0, mappedBytes);
  Field(memory, 0).store(static_cast<uint32_t>(mappedBytes - kHeader));
}

void DataQueueInitZeroed(void* memory, size_t mappedBytes) {
  Field(memory, 0).store(static_cast<uint32_t>(mappedBytes - kHeader));
}

bool DataQueueEnqueue(void* memory, size_t mappedBytes, const void* data, uint32_t size) {
  const uint64_t queueSize = mappedBytes - kHeader;  // the kernel trusts only its own size
  char* entries = static_cast<char*>(memory) + kHeader;
  const uint64_t head = Field(memory, 4).load(std::memory_order_acquire);
  const uint64_t tail = Field(memory, 8).load(std::memory_order_relaxed);
  // A 72-byte record takes (72 + 4 + 3) & ~3 = 76 bytes.
  const uint64_t entrySize = (static_cast<uint64_t>(size) + kEntryHeader + 3) & ~uint64_t{3};
  // The offsets lie in memory the client maps too; past this check each branch keeps the entry
  // within queueSize.
  if (head > queueSize || tail > queueSize) return false;
  uint64_t at;
  uint64_t newTail;
  if (tail >= head) {
    if (tail + entrySize <= queueSize) {
      at = tail;
      newTail = tail + entrySize;
    } else if (head > entrySize) {
      // Wrap: mark the skipped end with the entry's size so the reader knows.
      if (tail + kEntryHeader <= queueSize) std::memcpy(entries + tail, &size, 4);
      // The test on head is strict because a new tail equal to head would make a full queue read
      // as empty.
      at = 0;
      newTail = entrySize;
    } else {
      return false;
    }
  } else if (tail + entrySize < head) {
    at = tail;
    newTail = tail + entrySize;
  } else {
    return false;
  }
  std::memcpy(entries + at, &size, 4);
  std::memcpy(entries + at + kEntryHeader, data, size);
  // Release order makes the entry's bytes visible before the tail that announces them.
  Field(memory, 8).store(static_cast<uint32_t>(newTail), std::memory_order_release);
  return true;
}

}  // namespace orletsim
