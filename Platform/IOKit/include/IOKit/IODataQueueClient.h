// IOKit stand-in: the client side of a shared-memory data queue.
//
// The queue lives in memory mapped from the kernel (IOConnectMapMemory) in
// the platform's layout: a header {queueSize, head, tail} followed by
// queueSize bytes of entries {size, data[size]} (sizes rounded up to 4).
// The kernel writes at tail, the client reads at head. Every offset and size
// read from the shared memory is checked against queueSize before use, so a
// kernel that writes garbage cannot make the client read outside the mapping.
#pragma once

#include <IOKit/IOKitLib.h>

struct IODataQueueEntry {
  UInt32 size;
  UInt8 data[4];
};

struct IODataQueueMemory {
  UInt32 queueSize;
  volatile UInt32 head;
  volatile UInt32 tail;
  IODataQueueEntry queue[1];
};

inline constexpr UInt32 DATA_QUEUE_ENTRY_HEADER_SIZE = sizeof(IODataQueueEntry) - 4;
inline constexpr UInt32 DATA_QUEUE_MEMORY_HEADER_SIZE = sizeof(IODataQueueMemory) - sizeof(IODataQueueEntry);

// A port the kernel signals when it enqueues; give it to IOConnectSetNotificationPort.
mach_port_t IODataQueueAllocateNotificationPort();
// True when the head entry can be dequeued (also one too large for a buffer).
// A queue whose header is inconsistent holds nothing.
Boolean IODataQueueDataAvailable(IODataQueueMemory* dataQueue);
IODataQueueEntry* IODataQueuePeek(IODataQueueMemory* dataQueue);
// Blocks until the queue holds data (kIOReturnSuccess) or the port dies (the
// connection closed, or the port destroyed by any thread of this process):
// then kIOReturnAborted, unless an entry is still there to take. A queue whose
// header is inconsistent gives kIOReturnError at once, never a wait or a
// report of data.
IOReturn IODataQueueWaitForAvailableData(IODataQueueMemory* dataQueue, mach_port_t notificationPort);
// Copies the head entry into data and removes it. kIOReturnNoSpace when the
// entry is larger than *dataSize (the entry stays in place and *dataSize
// is set to its size); kIOReturnUnderrun when the queue is empty.
IOReturn IODataQueueDequeue(IODataQueueMemory* dataQueue, void* data, uint32_t* dataSize);
