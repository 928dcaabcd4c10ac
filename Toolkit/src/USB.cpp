#include <CV/USB.h>

namespace CV::USB {

bool ReEnumerateDevice(io_service_t device, RetrySleep sleep) noexcept {
  try {
    IOServiceGoneDeadCenter center;
    IOService service(device, center);
    ServicePlugInInterface plugIn(device, kIOUSBDeviceUserClientTypeID, center);
    DeviceInterface interface(plugIn.GetSystemObject());
    OpenDevice open(device, interface.GetSystemObject(), center, sleep);
    IOUSBDeviceStruct187** dev = interface.GetSystemObject();
    ThrowIfErrorFunc(static_cast<int>((*dev)->USBDeviceReEnumerate(dev, 0)));
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace CV::USB

extern "C" bool CV_USB_ReEnumerateDevice(io_service_t device) {
  return CV::USB::ReEnumerateDevice(device, &CV::USB::SleepSeconds);
}
