// The kernel's side of a shared-memory data queue: {queueSize, head, tail}
// followed by queueSize bytes of entries {u32 size, data}, each entry taking
// its size plus the 4-byte header rounded up to 4. The kernel writes at tail;
// an entry that does not fit before the end goes to offset 0 (wrapping) when
// the reader has moved past it. head == tail means empty.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orletsim {

void DataQueueInit(void* memory, size_t mappedBytes);
// The same for memory known to be all zero already (a new memfd): only the
// header's size is written, so no page of the data area is touched.
void DataQueueInitZeroed(void* memory, size_t mappedBytes);
// False when the queue has no room for the entry.
bool DataQueueEnqueue(void* memory, size_t mappedBytes, const void* data, uint32_t size);

}  // namespace orletsim
