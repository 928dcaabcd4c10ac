// Who is told of USB device arrivals by CorvaneUsbDeviceMonitor.
#pragma once

class CorvaneShDrOrletUsbDeviceEntry;

class PDeviceObserver {
 public:
  virtual ~PDeviceObserver() = default;
  // One arrived device. The entry is borrowed: it belongs to the monitor for
  // the length of the call and is released when the call returns.
  virtual void DeviceAdded(CorvaneShDrOrletUsbDeviceEntry* entry) = 0;
};
