// The client side of a shared-memory data queue. The kernel may write
// anything into the shared memory at any time, so every field is read once
// into a local and checked against the bounds of the mapping before it is used.
#include "KernelClient.h"

#include <IOKit/IODataQueueClient.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

using namespace iokit;

namespace {

uint32_t Load(const volatile UInt32* p, std::memory_order order) {
  return std::atomic_ref<UInt32>(*const_cast<UInt32*>(p)).load(order);
}

uint64_t RoundedEntrySize(uint32_t dataSize) {
  return (static_cast<uint64_t>(dataSize) + DATA_QUEUE_ENTRY_HEADER_SIZE + 3) & ~uint64_t{3};
}

// A consistent view of the queue, or none when it cannot be bounded.
struct View {
  const char* entries = nullptr;  // start of the entry area
  uint64_t queueSize = 0;
  uint64_t head = 0;
  uint64_t tail = 0;
};

bool Snapshot(const IODataQueueMemory* q, View& v) {
  if (q == nullptr) return false;
  const char* base = nullptr;
  size_t mapped = MappingContaining(q, &base);
  if (mapped == 0) return false;
  uint64_t offset = static_cast<uint64_t>(reinterpret_cast<const char*>(q) - base);
  if (mapped - offset < DATA_QUEUE_MEMORY_HEADER_SIZE) return false;
  uint64_t room = mapped - offset - DATA_QUEUE_MEMORY_HEADER_SIZE;
  v.queueSize = q->queueSize;
  v.tail = Load(&q->tail, std::memory_order_acquire);
  v.head = Load(&q->head, std::memory_order_relaxed);
  v.entries = reinterpret_cast<const char*>(q) + DATA_QUEUE_MEMORY_HEADER_SIZE;
  return v.queueSize <= room && v.head <= v.queueSize && v.tail <= v.queueSize;
}

uint32_t SizeAt(const View& v, uint64_t offset) {
  uint32_t size;
  std::memcpy(&size, v.entries + offset, sizeof size);
  return size;
}

// Finds the head entry: its offset and data size. kIOReturnUnderrun when
// empty, kIOReturnError when the queue's fields make no sense.
IOReturn HeadEntry(const View& v, uint64_t& offset, uint32_t& size) {
  if (v.head == v.tail) return kIOReturnUnderrun;
  // The kernel keeps entries 4-aligned; anything else is corruption (and
  // would hand Peek's caller a misaligned entry).
  if (v.head % 4 != 0) return kIOReturnError;
  offset = v.head;
  if (offset + DATA_QUEUE_ENTRY_HEADER_SIZE > v.queueSize ||
      offset + RoundedEntrySize(SizeAt(v, offset)) > v.queueSize) {
    // The entry did not fit before the end: the kernel wrote it at 0.
    offset = 0;
    if (v.tail == 0 || DATA_QUEUE_ENTRY_HEADER_SIZE > v.queueSize) return kIOReturnError;
  }
  size = SizeAt(v, offset);
  if (offset + RoundedEntrySize(size) > v.queueSize) return kIOReturnError;
  return kIOReturnSuccess;
}

// What a reader can do with the queue right now.
enum class QueueState { kEmpty, kReadable, kCorrupt };

QueueState Inspect(const IODataQueueMemory* q) {
  View v;
  if (!Snapshot(q, v)) return QueueState::kCorrupt;
  uint64_t offset;
  uint32_t size;
  switch (HeadEntry(v, offset, size)) {
    case kIOReturnSuccess: return QueueState::kReadable;
    case kIOReturnUnderrun: return QueueState::kEmpty;
    default: return QueueState::kCorrupt;
  }
}

}  // namespace

mach_port_t IODataQueueAllocateNotificationPort() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) < 0) return MACH_PORT_NULL;
  return NewQueuePort(Fd(sv[0]), Fd(sv[1]));
}

Boolean IODataQueueDataAvailable(IODataQueueMemory* dataQueue) {
  // Only an entry that a dequeue can take counts: a header that makes no
  // sense holds nothing, or a reader would be told of data it never gets.
  return Inspect(dataQueue) == QueueState::kReadable;
}

IODataQueueEntry* IODataQueuePeek(IODataQueueMemory* dataQueue) {
  View v;
  uint64_t offset;
  uint32_t size;
  if (!Snapshot(dataQueue, v) || HeadEntry(v, offset, size) != kIOReturnSuccess) return nullptr;
  return reinterpret_cast<IODataQueueEntry*>(const_cast<char*>(v.entries + offset));
}

IOReturn IODataQueueDequeue(IODataQueueMemory* dataQueue, void* data, uint32_t* dataSize) {
  if (dataSize == nullptr) return kIOReturnBadArgument;
  View v;
  if (!Snapshot(dataQueue, v)) return dataQueue == nullptr ? kIOReturnBadArgument : kIOReturnError;
  uint64_t offset;
  uint32_t size;
  IOReturn r = HeadEntry(v, offset, size);
  if (r != kIOReturnSuccess) return r;
  if (size > *dataSize || (data == nullptr && size > 0)) {
    *dataSize = size;  // the entry stays where it is
    return kIOReturnNoSpace;
  }
  if (size > 0) std::memcpy(data, v.entries + offset + DATA_QUEUE_ENTRY_HEADER_SIZE, size);
  *dataSize = size;
  std::atomic_ref<UInt32>(*const_cast<UInt32*>(&dataQueue->head))
      .store(static_cast<UInt32>(offset + RoundedEntrySize(size)), std::memory_order_release);
  return kIOReturnSuccess;
}

IOReturn IODataQueueWaitForAvailableData(IODataQueueMemory* dataQueue, mach_port_t notificationPort) {
  auto port = FindQueuePort(notificationPort);  // held: the descriptor stays open while we wait
  if (dataQueue == nullptr || !port || !port->receive) return kIOReturnBadArgument;
  for (;;) {
    switch (Inspect(dataQueue)) {
      case QueueState::kReadable: return kIOReturnSuccess;
      // Nothing in such a queue can ever be read, so waiting on it is
      // pointless and reporting data would make the reader loop.
      case QueueState::kCorrupt: return kIOReturnError;
      case QueueState::kEmpty: break;
    }
    pollfd p{port->receive.get(), POLLIN, 0};
    int n = ::poll(&p, 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return kIOReturnError;
    }
    if (p.revents & POLLNVAL) return kIOReturnBadArgument;
    bool dead = false;
    for (;;) {  // drain the wake-ups
      char buf[64];
      ssize_t got = ::recv(port->receive.get(), buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) continue;
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) dead = true;
      break;
    }
    if (dead) {
      // The kernel closed the port (connection closed, device gone) or the
      // port was destroyed here: the wait ends. An entry queued before that
      // can still be taken; anything else ends it with an error.
      return Inspect(dataQueue) == QueueState::kReadable ? kIOReturnSuccess : kIOReturnAborted;
    }
  }
}
