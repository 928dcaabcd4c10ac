#include "CorvaneUsbOrletUserClient.h"

#include "CorvaneDriverCall.h"
#include "CorvaneUsbOrletPreferences.h"

#include <IOKit/IODataQueueClient.h>

#include <cstdint>
#include <cstring>

std::unique_ptr<CorvaneUsbOrletUserClient> CorvaneUsbOrletUserClient::initWithPreferences(
    std::shared_ptr<CorvaneUsbOrletPreferences> preferences) {
  if (!preferences) return nullptr;
  return std::unique_ptr<CorvaneUsbOrletUserClient>(
      new CorvaneUsbOrletUserClient(std::move(preferences)));
}

CorvaneUsbOrletUserClient::CorvaneUsbOrletUserClient(
    std::shared_ptr<CorvaneUsbOrletPreferences> preferences)
    : fPreferences(std::move(preferences)) {}

CorvaneUsbOrletUserClient::~CorvaneUsbOrletUserClient() {
  // The listener reads fPreferences; end it before the model is let go.
  DisconnectIfConnected();
  fPreferences.reset();
}

IOReturn CorvaneUsbOrletUserClient::GetPreferenceData(PreferenceData* record) {
  if (record == nullptr) return kIOReturnBadArgument;
  if (fConnection == 0) return kIOReturnOffline;
  UInt32 size = sizeof(PreferenceData);
  return CorvaneDriverCall::StructureOut(fConnection, kCorvaneMethodGetPreferenceData, nullptr, 0,
                                         record, &size);
}

IOReturn CorvaneUsbOrletUserClient::SetPreferenceData(const PreferenceData* record) {
  if (record == nullptr) return kIOReturnBadArgument;
  if (fConnection == 0) return kIOReturnOffline;
  return CorvaneDriverCall::StructureIn(fConnection, kCorvaneMethodSetPreferenceData, nullptr, 0,
                                        record, sizeof(PreferenceData));
}

IOReturn CorvaneUsbOrletUserClient::GetData(UInt32 method, void* output, UInt32* size, UInt32 count,
                                            UInt32 s0, UInt32 s1, UInt32 s2, UInt32 s3) {
  if (size == nullptr || count > 4) return kIOReturnBadArgument;
  if (fConnection == 0) return kIOReturnOffline;
  const UInt32 scalars[4] = {s0, s1, s2, s3};
  return CorvaneDriverCall::StructureOut(fConnection, method, scalars, count, output, size);
}

IOReturn CorvaneUsbOrletUserClient::SetData(UInt32 method, const void* input, UInt32 size) {
  if (fConnection == 0) return kIOReturnOffline;
  return CorvaneDriverCall::StructureIn(fConnection, method, nullptr, 0, input, size);
}

extern "C" void* ListenForData(void* userClient) {
  auto* base = static_cast<CorvaneShDrOrletUsbUserClient*>(userClient);
  auto* client = dynamic_cast<CorvaneUsbOrletUserClient*>(base);
  if (client == nullptr) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(kIOReturnBadArgument));
  }

  mach_port_t port = MACH_PORT_NULL;
  mach_vm_address_t address = 0;
  mach_vm_size_t length = 0;
  const IOReturn setUp =
      AllocateMachPort(client->fConnection, kCorvaneQueueNotificationType, &port, &address, &length);

  const bool listened = setUp == kIOReturnSuccess && length >= kCorvaneQueueBufferSize &&
                        client->fConnection != 0 && client->fPreferences;
  if (listened) {
    auto* queue = reinterpret_cast<IODataQueueMemory*>(static_cast<uintptr_t>(address));
    client->ListenerQueueReady(port);
    // The whole receive buffer is offered to every dequeue; an entry larger
    // than it stays in the queue and ends the listener.
    alignas(UcMsgData) UInt8 buffer[kCorvaneQueueBufferSize];
    for (;;) {
      if (IODataQueueWaitForAvailableData(queue, port) != kIOReturnSuccess) break;
      uint32_t size = sizeof(buffer);
      const IOReturn dequeued = IODataQueueDequeue(queue, buffer, &size);
      if (dequeued == kIOReturnNoSpace) break;
      if (dequeued != kIOReturnSuccess) continue;  // e.g. the queue was empty after all
      if (!client->fKeepListening) break;
      if (size >= sizeof(UcMsgHeader)) {
        UcMsgHeader header;
        std::memcpy(&header, buffer, sizeof(header));
        if (header.type == kCorvaneQueueEntryEndListener) break;
      }
      // Any other entry is only drained.
    }
  }

  // Undo whatever the set-up made: the mapping and the port live exactly as
  // long as the listener. A failed set-up has already destroyed its port and
  // mapped nothing, so the unmap then reports an error.
  const IOReturn unmapped =
      IOConnectUnmapMemory(client->fConnection, kCorvaneQueueMemoryType, mach_task_self(), address);
  // Disconnect may have destroyed the port already to end the wait; then it
  // is not ours to destroy again.
  if (setUp == kIOReturnSuccess && (!listened || client->TakeListenerPort() != MACH_PORT_NULL)) {
    mach_port_destroy(mach_task_self(), port);
  }
  return reinterpret_cast<void*>(static_cast<intptr_t>(unmapped));
}
