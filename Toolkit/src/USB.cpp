#include <CV/USB.h>

namespace CV::USB {

bool ReEnumerateDevice(io_service_t device, RetrySleep sleep) noexcept {
  // The caller's reference is ours from the start: when the center cannot be
  // made, nobody has taken it over yet and it is released here.
  bool handedOver = false;
  try {
    IOServiceGoneDeadCenter center;
    IOService service(device, center);
    handedOver = true;
    ServicePlugInInterface plugIn(device, kIOUSBDeviceUserClientTypeID, center);
    DeviceInterface interface(plugIn.GetSystemObject());
    OpenDevice open(device, interface.GetSystemObject(), center, sleep);
    IOUSBDeviceStruct187** dev = interface.GetSystemObject();
    ThrowIfErrorFunc(static_cast<int>((*dev)->USBDeviceReEnumerate(dev, 0)));
  } catch (...) {
    if (!handedOver && device != 0) IOObjectRelease(device);
    return false;
  }
  return true;
}

}  // namespace CV::USB

extern "C" bool CV_USB_ReEnumerateDevice(io_service_t device) {
  return CV::USB::ReEnumerateDevice(device, &CV::USB::SleepSeconds);
}
