// Watches the I/O Registry for USB devices as they appear and reports each
// one that carries the Corvane vendor id (0x2F1D) to an observer, wrapped in
// a CorvaneShDrOrletUsbDeviceEntry. Devices already present are reported
// inside Start, later arrivals on the run loop of the thread that called
// Start. Removals are not watched; the product and everything else about the
// device are the observer's business.
//
// Ownership: the observer is not owned and must outlive the monitor's
// running time. The monitor owns its notification port and iterator.
//
// Threading: Start, Stop and every report run on the thread that called
// Start (the service's main thread). No locks.
#pragma once

#include "PDeviceObserver.h"

#include <IOKit/IOKitLib.h>

#include <memory>

// The first-match callback (refcon: the monitor): reports every Corvane
// device the iterator yields until it is empty, which also re-arms the
// notification. Start calls it once for the devices already present.
extern "C" void sDeviceAdded(void* monitor, io_iterator_t iterator);

class CorvaneUsbDeviceMonitor {
 public:
  // initWithObserver: stopped, no error text.
  explicit CorvaneUsbDeviceMonitor(PDeviceObserver* observer);
  static std::unique_ptr<CorvaneUsbDeviceMonitor> initWithObserver(PDeviceObserver* observer) {
    return std::make_unique<CorvaneUsbDeviceMonitor>(observer);
  }
  // Stops when running.
  ~CorvaneUsbDeviceMonitor();

  CorvaneUsbDeviceMonitor(const CorvaneUsbDeviceMonitor&) = delete;
  CorvaneUsbDeviceMonitor& operator=(const CorvaneUsbDeviceMonitor&) = delete;

  // Begins watching: true when the monitor is now running; false when it was
  // already running (nothing changes) or it failed (see GetErrorDescription).
  bool Start();
  // Ends watching when running; otherwise does nothing.
  void Stop();

  bool IsRunning() const { return fRunning; }
  // Text of the last start failure, or null; a later success keeps it.
  const char* GetErrorDescription() const { return fErrorDescription; }

 private:
  IONotificationPortRef fNotifyPort = nullptr;
  io_iterator_t fAddIter = 0;
  const char* fErrorDescription = nullptr;
  bool fRunning = false;
  PDeviceObserver* fObserver;

  friend void sDeviceAdded(void* monitor, io_iterator_t iterator);
};
