// RAII wrappers of the IOKit objects a USB device operation needs: the
// service reference, the user-client plug-in, the device interface obtained
// from it and the device held open. Made on one routine's stack, they are
// destroyed in reverse order, also when an exception unwinds.
//
// A wrapper that must not call into a service that has gone away watches it
// through a CV::IOServiceGoneDeadMessageRecipient registered with a shared
// message center; CV::IOService announces the end of its service there when
// it releases the task's last reference.
//
// Threading: one thread makes and destroys a set of wrappers.
#pragma once

#include <CV/Base.h>
#include <CV/MessageCenter.h>
#include <IOKit/IOCFPlugIn.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/usb/IOUSBLib.h>

// The number of user references this task holds on the object's send right;
// *count is valid only when the result is 0.
kern_return_t IOObjectGetKernelRetainCount(io_object_t object, unsigned int* count);

namespace CV {

struct IOServiceGoneDeadMessage {
  io_service_t fService;  // the service that has gone
};
using IOServiceGoneDeadCenter = MessageCenter<IOServiceGoneDeadMessage>;

// Owns one reference to an IOKit object: takes over the reference it is
// given and releases it at the end. Object 0 throws kErrNullObject.
class IOObject : public SystemWrapper<unsigned int> {
 public:
  explicit IOObject(io_object_t object);
  virtual ~IOObject();
};

// An IOObject that, when it holds the task's last reference to the service,
// tells the center's recipients before releasing it.
class IOService : public IOObject {
 public:
  IOService(io_service_t service, IOServiceGoneDeadCenter& center);
  ~IOService() override;

 private:
  IOServiceGoneDeadCenter& fCenter;
};

// Watches one service: a gone-dead message about it sets the watched
// service to 0. Registers with the center on construction.
class IOServiceGoneDeadMessageRecipient : public MessageRecipient<IOServiceGoneDeadMessage> {
 public:
  IOServiceGoneDeadMessageRecipient(io_service_t service, IOServiceGoneDeadCenter& center);
  ~IOServiceGoneDeadMessageRecipient() noexcept(false) override;
  void ReceiveMessage(const IOServiceGoneDeadMessage& m) override;
  virtual void AcquireNewService(io_service_t service);
  virtual bool ServiceIsAlive();

 private:
  io_service_t fWatchedService;  // 0 once the service is known to be gone
};

// Owns a plug-in interface made for a service. Destruction tears the plug-in
// down unless the service is gone; a teardown answering kIOReturnNotOpen or
// kIOReturnNoDevice (the device went away) is not an error, any other
// failure is thrown as an int unless an exception is already unwinding.
class IOCFPlugInInterfaceWrapper : public SystemWrapper<IOCFPlugInInterfaceStruct**>,
                                   public IOServiceGoneDeadMessageRecipient {
 public:
  IOCFPlugInInterfaceWrapper(io_service_t service, IOCFPlugInInterfaceStruct** plugIn,
                             IOServiceGoneDeadCenter& center);
  ~IOCFPlugInInterfaceWrapper() noexcept(false) override;

 private:
  io_service_t fService;
  int fUncaughtAtConstruction;
};

// Creates the plug-in of the given type for the service.
class ServicePlugInInterface : public IOCFPlugInInterfaceWrapper {
 public:
  ServicePlugInInterface(io_service_t service, CFUUIDRef plugInType,
                         IOServiceGoneDeadCenter& center);
  ~ServicePlugInInterface() noexcept(false) override;
  // Throws the IOKit result as an int on failure.
  static IOCFPlugInInterfaceStruct** CallIOCreatePlugInInterfaceForService(io_service_t service,
                                                                          CFUUIDRef plugInType);
};

// Owns one reference to an interface obtained from a plug-in.
template <typename Interface>
class ServiceInterface : public SystemWrapper<Interface**> {
 public:
  ServiceInterface(IOCFPlugInInterfaceStruct** plugIn, CFUUIDRef interfaceID)
      : SystemWrapper<Interface**>(CallQueryInterface(plugIn, interfaceID)) {}
  ~ServiceInterface() { (*this->fObject)->Release(this->fObject); }

  // Throws kErrInterfaceNotFound when the plug-in does not give it.
  static Interface** CallQueryInterface(IOCFPlugInInterfaceStruct** plugIn, CFUUIDRef interfaceID) {
    Interface** result = nullptr;
    const HRESULT r = (*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(interfaceID),
                                                reinterpret_cast<LPVOID*>(&result));
    if (r != S_OK || result == nullptr) ThrowErrorFunc(kErrInterfaceNotFound);
    return result;
  }
};

namespace USB {

// kIOUSBDeviceInterfaceID187, made once at program start.
extern const CFUUIDRef kUSBDeviceInterfaceUUID;

class DeviceInterface : public ServiceInterface<IOUSBDeviceStruct187> {
 public:
  explicit DeviceInterface(IOCFPlugInInterfaceStruct** plugIn);
};

// Sleeps between open attempts: called with 1 (second) each time.
using RetrySleep = void (*)(unsigned seconds);
void SleepSeconds(unsigned seconds);

// Holds the device open for its lifetime. While another client holds the
// device (kIOReturnExclusiveAccess) the open is tried again up to 10 more
// times, one second apart; a final failure is thrown as an int.
class OpenDevice {
 public:
  OpenDevice(io_service_t service, IOUSBDeviceStruct187** device, IOServiceGoneDeadCenter& center,
             RetrySleep sleep = &SleepSeconds);
  virtual ~OpenDevice();
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;

  static constexpr int kMaxOpenRetries = 10;

 private:
  IOUSBDeviceStruct187** fDevice;  // not owned
  IOServiceGoneDeadMessageRecipient fServiceWatcher;
};

}  // namespace USB
}  // namespace CV
