// A driver's user client: one Connection per IOServiceOpen on the provider,
// with the shared-memory data queue the driver posts entries to. The
// requests are in UserClients.cpp; what the methods do is the back-end's.
#pragma once

#include "KernelWire.h"

#include <Base/SharedMemoryMapping.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orletsim {

struct Client;
struct Node;

inline constexpr size_t kQueueBytes = 65536;  // data area of a normal queue
inline constexpr size_t kQueueHeaderBytes = 12;
inline constexpr size_t kNormalQueue = kQueueHeaderBytes + kQueueBytes;

// The driver's 72-byte record {type, value, zeros} (CorvaneContract.h).
std::string UcMsg(uint32_t type, uint32_t value);

// A data queue's memory: the memfd a client maps, and the kernel's own mapping of it.
struct QueueMemory {
  kernelwire::Fd memfd;
  base::SharedMemoryMapping mapping;
};

struct Connection {
  uint32_t deviceId = 0;
  std::weak_ptr<Node> provider;
  Client* owner = nullptr;
  bool alive = true;   // false once the device's node went away
  bool closed = false;
  bool opened = false; // driver method Open called
  QueueMemory queue;   // made when the connection opens
  uint32_t clientMappings = 0;  // how many times the client has it mapped now
  kernelwire::Fd notify;

  bool HasQueue() const { return static_cast<bool>(queue.mapping); }
  // Adds an entry to the queue and wakes its reader; false when it is full.
  bool Enqueue(const std::string& bytes);
  // Wakes the reader; a full port already holds a wake-up.
  void Wake() const;
  // The client may have destroyed its port: its end of the pair then hangs up.
  bool NotifyAlive() const;
};

}  // namespace orletsim
