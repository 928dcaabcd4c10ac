/*
 * Wraps IOKit services, plug-ins and an opened USB device in objects whose destructors undo what
 * was acquired. They share a center: IOService sends a message through it when its reference is
 * the task's last, and the plug-in wrapper and OpenDevice check ServiceIsAlive before they tear
 * anything down. Failures are thrown as codes, even from the plug-in wrapper's destructor. Build
 * the service first, then plug-in, interface and open device; reverse destruction then closes the
 * device while its interface still exists.
 */
#include <CV/IOKitObjects.h>

#include <chrono>
#include <exception>
#include <thread>

// Counts the references this task holds on the port's send right. On failure *count is left
// untouched, so the result must be checked first.
kern_return_t IOObjectGetKernelRetainCount(io_object_t object, unsigned int* count) {
  mach_port_urefs_t refs = 0;
  const kern_return_t result = mach_port_get_refs(mach_task_self(), object, MACH_PORT_RIGHT_SEND, &refs);
  if (result == KERN_SUCCESS) *count = refs;
  return result;
}

namespace CV {

// --- IOObject, IOService ------------------------------------------------------

IOObject::IOObject(io_object_t object) : SystemWrapper<unsigned int>(object) {
  // Throwing here keeps the destructor from running, so a null object is never released.
  if (object == 0) ThrowErrorFunc(kErrNullObject);
}

IOObject::~IOObject() { IOObjectRelease(fObject); }

IOService::IOService(io_service_t service, IOServiceGoneDeadCenter& center)
    : IOObject(service), fCenter(center) {}

// Runs before the base destructor releases the reference, so a count of 1 means that the release
// will drop the task's last one. At 2 the port stays valid afterwards and no message is sent. A
// count that cannot be read is treated like the last reference.
IOService::~IOService() {
  unsigned int count = 0;
  const kern_return_t result = IOObjectGetKernelRetainCount(fObject, &count);
  if (result != KERN_SUCCESS || count == 1) {
    try {
      fCenter.DistributeMessage(IOServiceGoneDeadMessage{fObject}, 0);
    } catch (...) {
      // A recipient that fails to take note must not stop the release.
    }
  }
}

// --- IOServiceGoneDeadMessageRecipient -----------------------------------------

IOServiceGoneDeadMessageRecipient::IOServiceGoneDeadMessageRecipient(io_service_t service,
                                                                     IOServiceGoneDeadCenter& center)
    : fWatchedService(service) {
  center.RegisterRecipient(this);
}

IOServiceGoneDeadMessageRecipient::~IOServiceGoneDeadMessageRecipient() noexcept(false) = default;

// A message about another service changes nothing. A match stores 0, which ServiceIsAlive reports
// as gone until AcquireNewService sets a new service.
void IOServiceGoneDeadMessageRecipient::ReceiveMessage(const IOServiceGoneDeadMessage& m) {
  if (m.fService == fWatchedService) fWatchedService = 0;
}

void IOServiceGoneDeadMessageRecipient::AcquireNewService(io_service_t service) {
  fWatchedService = service;
}

bool IOServiceGoneDeadMessageRecipient::ServiceIsAlive() { return fWatchedService != 0; }

// --- Plug-ins ------------------------------------------------------------------

namespace {

// A plug-in that is not open or whose device has left counts as torn down, so DestroyPlugIn does
// not take back its added reference in those cases.
bool TeardownSucceeded(IOReturn result) {
  return result == kIOReturnSuccess || result == kIOReturnNotOpen || result == kIOReturnNoDevice;
}

// Gives the plug-in back. On success the plug-in consumes a reference to its
// service, so one is added first and taken back when the teardown fails.
IOReturn DestroyPlugIn(io_service_t service, IOCFPlugInInterfaceStruct** plugIn) {
  IOObjectRetain(service);
  const IOReturn result = IODestroyPlugInInterface(plugIn);
  if (TeardownSucceeded(result)) return kIOReturnSuccess;
  IOObjectRelease(service);
  return result;
}

}  // namespace

// The handler rethrows by itself when it ends, as for any constructor's function try block. It may
// use only the parameters, because the bases and members are already gone by then.
IOCFPlugInInterfaceWrapper::IOCFPlugInInterfaceWrapper(io_service_t service,
                                                       IOCFPlugInInterfaceStruct** plugIn,
                                                       IOServiceGoneDeadCenter& center) try
    : SystemWrapper<IOCFPlugInInterfaceStruct**>(plugIn),
      IOServiceGoneDeadMessageRecipient(service, center),
      fService(service),
      fUncaughtAtConstruction(std::uncaught_exceptions()) {
} catch (...) {
  // Registration ran out of memory: the wrapper was handed the plug-in, so
  // it gives it back before the exception passes on.
  DestroyPlugIn(service, plugIn);
}

// Does nothing once the service is gone. Otherwise a failure is thrown only when no exception has
// started since construction: built at 0 and destroyed at 0 it throws, built at 0 and destroyed by
// unwinding at 1 it stays silent.
IOCFPlugInInterfaceWrapper::~IOCFPlugInInterfaceWrapper() noexcept(false) {
  if (!ServiceIsAlive()) return;
  const IOReturn result = DestroyPlugIn(fService, fObject);
  // Throwing while another exception unwinds would end the program; the
  // first failure is the one that counts then.
  if (result != kIOReturnSuccess && std::uncaught_exceptions() <= fUncaughtAtConstruction) {
    ThrowIfErrorFunc(static_cast<int>(result));
  }
}

ServicePlugInInterface::ServicePlugInInterface(io_service_t service, CFUUIDRef plugInType,
                                               IOServiceGoneDeadCenter& center)
    : IOCFPlugInInterfaceWrapper(service, CallIOCreatePlugInInterfaceForService(service, plugInType),
                                 center) {}

ServicePlugInInterface::~ServicePlugInInterface() noexcept(false) = default;

// Called while the base's arguments are evaluated, before any part of the object exists, so it
// must not use members. If it throws, there is no wrapper and nothing to destroy.
IOCFPlugInInterfaceStruct** ServicePlugInInterface::CallIOCreatePlugInInterfaceForService(
    io_service_t service, CFUUIDRef plugInType) {
  IOCFPlugInInterfaceStruct** plugIn = nullptr;
  SInt32 score = 0;  // not used
  const kern_return_t result =
      IOCreatePlugInInterfaceForService(service, plugInType, kIOCFPlugInInterfaceID, &plugIn, &score);
  ThrowIfErrorFunc(static_cast<int>(result));
  return plugIn;
}

// --- USB -------------------------------------------------------------------------

namespace USB {

const CFUUIDRef kUSBDeviceInterfaceUUID = kIOUSBDeviceInterfaceID187;

DeviceInterface::DeviceInterface(IOCFPlugInInterfaceStruct** plugIn)
    : ServiceInterface<IOUSBDeviceStruct187>(plugIn, kUSBDeviceInterfaceUUID) {}

void SleepSeconds(unsigned seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

// Tries once, then up to kMaxOpenRetries more times with sleep(1) before each, but only while
// another client has exclusive access; any other error ends the loop at once. A throw here means
// that the destructor never runs, so only a device that was opened gets closed.
OpenDevice::OpenDevice(io_service_t service, IOUSBDeviceStruct187** device,
                       IOServiceGoneDeadCenter& center, RetrySleep sleep)
    : fDevice(device), fServiceWatcher(service, center) {
  IOReturn result = (*fDevice)->USBDeviceOpen(fDevice);
  for (int retry = 0; result == kIOReturnExclusiveAccess && retry < kMaxOpenRetries; ++retry) {
    sleep(1);
    result = (*fDevice)->USBDeviceOpen(fDevice);
  }
  ThrowIfErrorFunc(static_cast<int>(result));
}

OpenDevice::~OpenDevice() {
  if (fServiceWatcher.ServiceIsAlive()) (*fDevice)->USBDeviceClose(fDevice);
}

}  // namespace USB
}  // namespace CV
