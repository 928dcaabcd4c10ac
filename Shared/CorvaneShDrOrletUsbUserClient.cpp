#include "CorvaneShDrOrletUsbUserClient.h"

#include "CorvaneDriverCall.h"

#include <Carbon/Timing.h>
#include <IOKit/IODataQueueClient.h>

#include <chrono>
#include <memory>
#include <utility>

namespace {

// Settle delay before a connection without a listener: 12 ticks, 200 ms.
constexpr UInt32 kSettleTicks = 12;
// How long Disconnect waits, in all, for a listener to set up its queue and
// then for the driver to end it, before it ends the listener itself.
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

// The first descendant of `device` in the IOService plane, depth first, that
// is of the class, with a reference the caller owns; 0 when there is none.
io_service_t CopyFirstDescendant(io_registry_entry_t device, const char* className) {
  io_iterator_t descendants = 0;
  if (IORegistryEntryCreateIterator(device, kIOServicePlane, kIORegistryIterateRecursively,
                                    &descendants) != KERN_SUCCESS) {
    return 0;
  }
  io_service_t found = 0;
  while (io_object_t descendant = IOIteratorNext(descendants)) {
    if (IOObjectConformsTo(descendant, className)) {
      found = descendant;
      break;
    }
    IOObjectRelease(descendant);
  }
  IOObjectRelease(descendants);
  return found;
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

void CorvaneShDrOrletUsbUserClient::ListenerQueueReady(mach_port_t port) {
  {
    std::lock_guard<std::mutex> lock(fListenerMutex);
    fListenerReady = true;
    fListenerPort = port;
  }
  fListenerChanged.notify_all();
}

mach_port_t CorvaneShDrOrletUsbUserClient::TakeListenerPort() {
  std::lock_guard<std::mutex> lock(fListenerMutex);
  return std::exchange(fListenerPort, MACH_PORT_NULL);
}

bool CorvaneShDrOrletUsbUserClient::WakeListener() {
  const mach_port_t port = TakeListenerPort();
  if (port == MACH_PORT_NULL) return false;
  // The port is the listener's, but names stay valid for the whole process:
  // destroying it here makes its wait fail at once, and the listener, which
  // finds the port taken, does not destroy it again.
  mach_port_destroy(mach_task_self(), port);
  return true;
}

IOReturn CorvaneShDrOrletUsbUserClient::Connect(const char* className, ThreadRoutine routine,
                                                io_registry_entry_t device) {
  // One object holds one connection: an earlier one is ended first, with its
  // listener, instead of being overwritten and leaked.
  DisconnectIfConnected();

  if (routine == nullptr) {
    UInt32 finalTicks = 0;
    Delay(kSettleTicks, &finalTicks);
  }
  return OpenConnection(className, routine, device);
}

IOReturn CorvaneShDrOrletUsbUserClient::ConnectToAttachedDriver(const char* className) {
  DisconnectIfConnected();
  return OpenConnection(className, nullptr, 0);
}

IOReturn CorvaneShDrOrletUsbUserClient::OpenConnection(const char* className, ThreadRoutine routine,
                                                       io_registry_entry_t device) {
  if (className == nullptr) return kIOReturnError;

  // With several devices attached, the first provider of the class in the
  // registry belongs to whichever device came first; an arrival wants its own.
  const io_service_t service =
      device != 0 ? CopyFirstDescendant(device, className) : CopyFirstService(className);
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
  fListenerPort = MACH_PORT_NULL;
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

bool CorvaneShDrOrletUsbUserClient::EndListener(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(fListenerMutex);
  // A listener still setting up its queue is given part of the time first,
  // so that the end entry lands in a queue it reads.
  fListenerChanged.wait_until(lock, deadline, [this] { return fListenerReady || fListenerDone; });
  if (fListenerDone) return true;
  lock.unlock();
  // The driver answers this message with the entry that ends the listener;
  // a driver that refuses it will post nothing, so there is nothing to wait for.
  const IOReturn asked = SendMessage(kCorvaneMessageEndListener);
  lock.lock();
  if (asked != kIOReturnSuccess) return fListenerDone;
  return fListenerChanged.wait_until(lock, deadline, [this] { return fListenerDone; });
}

IOReturn CorvaneShDrOrletUsbUserClient::Disconnect() {
  const auto deadline = std::chrono::steady_clock::now() + kListenerEndWait;
  bool closed = false;
  IOReturn closeResult = kIOReturnSuccess;
  if (fDataQueueThread) {
    if (!EndListener(deadline) && !WakeListener() && fConnection != 0) {
      // A listener that gave no port: closing the connection kills the
      // notification port it waits on. Close goes first, while the
      // connection is still open.
      Close();
      closeResult = IOServiceClose(fConnection);
      closed = true;
    }
    pthread_join(*fDataQueueThread, nullptr);
    fDataQueueThread.reset();
  }
  if (!closed) {
    Close();
    closeResult = IOServiceClose(fConnection);
  }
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
