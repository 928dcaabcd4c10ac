#include "CorvaneShDrOrletUsbUserClient.h"

#include "CorvaneDriverCall.h"

#include <Carbon/Timing.h>
#include <IOKit/IODataQueueClient.h>

#include <chrono>
#include <memory>

namespace {

// Settle delay before a connection without a listener: 12 ticks, 200 ms.
constexpr UInt32 kSettleTicks = 12;
// How long Disconnect waits for a listener to set up its queue, and then for
// the driver to end it, before it closes the connection under it.
constexpr auto kListenerReadyWait = std::chrono::milliseconds(100);
constexpr auto kListenerEndWait = std::chrono::milliseconds(100);

struct ListenerStart {
  CorvaneShDrOrletUsbUserClient::ThreadRoutine routine;
  CorvaneShDrOrletUsbUserClient* client;
};

// The first registered service of a class, with a reference the caller
// owns; 0 when there is none or the lookup fails.
io_service_t CopyFirstService(const char* className) {
  mach_port_t master = MACH_PORT_NULL;
  if (IOMasterPort(bootstrap_port, &master) != KERN_SUCCESS) return 0;
  io_service_t service = 0;
  if (CFOwned<CFMutableDictionaryRef> matching = IOServiceMatching(className)) {
    io_iterator_t services = 0;
    if (IOServiceGetMatchingServices(master, std::move(matching), &services) == KERN_SUCCESS) {
      service = IOIteratorNext(services);
      IOObjectRelease(services);
    }
  }
  mach_port_deallocate(mach_task_self(), master);
  return service;
}

}  // namespace

CorvaneShDrOrletUsbUserClient::CorvaneShDrOrletUsbUserClient() = default;

CorvaneShDrOrletUsbUserClient::~CorvaneShDrOrletUsbUserClient() {
  DisconnectIfConnected();
  fConnection = 0;
  fKeepListening = false;
}

void CorvaneShDrOrletUsbUserClient::DisconnectIfConnected() {
  if (fConnection != 0 || fDataQueueThread) Disconnect();
}

void* CorvaneShDrOrletUsbUserClient::ListenerTrampoline(void* start) {
  std::unique_ptr<ListenerStart> args(static_cast<ListenerStart*>(start));
  CorvaneShDrOrletUsbUserClient* client = args->client;
  void* result = args->routine(static_cast<void*>(client));
  {
    std::lock_guard<std::mutex> lock(client->fListenerMutex);
    client->fListenerDone = true;
  }
  client->fListenerChanged.notify_all();
  return result;
}

void CorvaneShDrOrletUsbUserClient::ListenerQueueReady() {
  {
    std::lock_guard<std::mutex> lock(fListenerMutex);
    fListenerReady = true;
  }
  fListenerChanged.notify_all();
}

IOReturn CorvaneShDrOrletUsbUserClient::Connect(const char* className, ThreadRoutine routine) {
  // One object holds one connection: an earlier one is ended first, with its
  // listener, instead of being overwritten and leaked.
  DisconnectIfConnected();

  if (routine == nullptr) {
    UInt32 finalTicks = 0;
    Delay(kSettleTicks, &finalTicks);
  }
  if (className == nullptr) return kIOReturnError;

  const io_service_t service = CopyFirstService(className);
  if (service == 0) return kIOReturnError;

  io_connect_t connection = 0;
  const kern_return_t opened =
      IOServiceOpen(service, mach_task_self(), kCorvaneUserClientConnectionType, &connection);
  IOObjectRelease(service);
  if (opened != KERN_SUCCESS || connection == 0) return kIOReturnError;
  fConnection = connection;

  if (Open() != kIOReturnSuccess) {
    IOServiceClose(fConnection);
    fConnection = 0;
    return kIOReturnError;
  }
  if (routine == nullptr) return kIOReturnSuccess;

  fListenerReady = false;
  fListenerDone = false;
  auto start = std::make_unique<ListenerStart>(ListenerStart{routine, this});
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &ListenerTrampoline, start.get()) != 0) {
    IOServiceClose(fConnection);
    fConnection = 0;
    return kIOReturnError;
  }
  start.release();  // the thread owns it now
  fDataQueueThread = thread;
  return kIOReturnSuccess;
}

bool CorvaneShDrOrletUsbUserClient::EndListener() {
  std::unique_lock<std::mutex> lock(fListenerMutex);
  // A listener still setting up its queue is given a moment first, so that
  // the end entry lands in a queue it reads.
  fListenerChanged.wait_for(lock, kListenerReadyWait,
                            [this] { return fListenerReady || fListenerDone; });
  if (fListenerDone) return true;
  lock.unlock();
  // The driver answers this message with the entry that ends the listener;
  // a driver that refuses it will post nothing, so there is nothing to wait for.
  const IOReturn asked = SendMessage(kCorvaneMessageEndListener);
  lock.lock();
  if (asked != kIOReturnSuccess) return fListenerDone;
  return fListenerChanged.wait_for(lock, kListenerEndWait, [this] { return fListenerDone; });
}

IOReturn CorvaneShDrOrletUsbUserClient::Disconnect() {
  bool closedUnderListener = false;
  IOReturn closeResult = kIOReturnSuccess;
  if (fDataQueueThread) {
    if (!EndListener() && fConnection != 0) {
      // The driver did not end the listener: closing the connection kills
      // the notification port the listener waits on, which ends its wait.
      closeResult = IOServiceClose(fConnection);
      closedUnderListener = true;
    }
    pthread_join(*fDataQueueThread, nullptr);
    fDataQueueThread.reset();
  }
  if (closedUnderListener) {
    fConnection = 0;
    return closeResult;
  }
  Close();
  closeResult = IOServiceClose(fConnection);
  fConnection = 0;
  return closeResult;
}

CFOwned<CFTypeRef> CorvaneShDrOrletUsbUserClient::getRegistryEntryProperty(CFStringRef key,
                                                                           const char* className) {
  if (key == nullptr || className == nullptr) return nullptr;
  const io_service_t service = CopyFirstService(className);
  if (service == 0) return nullptr;
  CFOwned<CFTypeRef> value = IORegistryEntryCreateCFProperty(service, key, kCFAllocatorDefault, 0);
  IOObjectRelease(service);
  return value;
}

IOReturn CorvaneShDrOrletUsbUserClient::Open() {
  if (fConnection == 0) return kIOReturnOffline;
  return CorvaneDriverCall::Scalar(fConnection, kCorvaneMethodOpen, nullptr, 0, nullptr, 0);
}

IOReturn CorvaneShDrOrletUsbUserClient::Close() {
  if (fConnection == 0) return kIOReturnOffline;
  return CorvaneDriverCall::Scalar(fConnection, kCorvaneMethodClose, nullptr, 0, nullptr, 0);
}

IOReturn CorvaneShDrOrletUsbUserClient::GetProperty(UInt32 property, UInt32* value) {
  if (value == nullptr) return kIOReturnBadArgument;
  if (fConnection == 0) return kIOReturnOffline;
  UInt32 out = 0;
  const IOReturn result =
      CorvaneDriverCall::Scalar(fConnection, kCorvaneMethodGetProperty, &property, 1, &out, 1);
  if (result == kIOReturnSuccess) *value = out;
  return result;
}

IOReturn CorvaneShDrOrletUsbUserClient::SetProperty(UInt32 property, UInt32 value) {
  if (fConnection == 0) return kIOReturnOffline;
  const UInt32 in[2] = {property, value};
  return CorvaneDriverCall::Scalar(fConnection, kCorvaneMethodSetProperty, in, 2, nullptr, 0);
}

IOReturn CorvaneShDrOrletUsbUserClient::GetData(UInt32 index, UcMsgData* record) {
  if (record == nullptr) return kIOReturnBadArgument;
  if (fConnection == 0) return kIOReturnOffline;
  UInt32 size = sizeof(UcMsgData);
  return CorvaneDriverCall::StructureOut(fConnection, kCorvaneMethodGetData, &index, 1, record, &size);
}

IOReturn CorvaneShDrOrletUsbUserClient::SetData(UInt32 index, const UcMsgData* record) {
  if (record == nullptr) return kIOReturnBadArgument;
  if (fConnection == 0) return kIOReturnOffline;
  return CorvaneDriverCall::StructureIn(fConnection, kCorvaneMethodSetData, &index, 1, record,
                                        sizeof(UcMsgData));
}

IOReturn CorvaneShDrOrletUsbUserClient::SendMessage(UInt32 message) {
  if (fConnection == 0) return kIOReturnOffline;
  return CorvaneDriverCall::Scalar(fConnection, kCorvaneMethodSendMessage, &message, 1, nullptr, 0);
}

extern "C" IOReturn AllocateMachPort(io_connect_t connection, UInt32 type, mach_port_t* port,
                                     mach_vm_address_t* address, mach_vm_size_t* size) {
  if (connection == 0 || port == nullptr || address == nullptr || size == nullptr) {
    return kIOReturnBadArgument;
  }
  const mach_port_t notificationPort = IODataQueueAllocateNotificationPort();
  if (notificationPort == MACH_PORT_NULL) return kIOReturnError;

  IOReturn result = IOConnectSetNotificationPort(connection, type, notificationPort, 0);
  if (result == kIOReturnSuccess) {
    mach_vm_address_t mappedAddress = 0;
    mach_vm_size_t mappedSize = 0;
    result = IOConnectMapMemory(connection, kCorvaneQueueMemoryType, mach_task_self(),
                                &mappedAddress, &mappedSize, kIOMapAnywhere);
    if (result == kIOReturnSuccess) {
      *port = notificationPort;
      *address = mappedAddress;
      *size = mappedSize;
      return kIOReturnSuccess;
    }
  }
  mach_port_destroy(mach_task_self(), notificationPort);
  return result;
}
