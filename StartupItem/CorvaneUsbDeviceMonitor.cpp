/*
 * Start acquires the master port, matching dictionary, notification port and iterator in turn, and
 * sets fRunning only when all of them succeed; otherwise one block at its end undoes the partial
 * set. Devices already present and later arrivals both go through sDeviceAdded, which filters on
 * the vendor id and lends the observer an entry built on the stack. Stop releases what a
 * successful Start kept.
 */
#include "CorvaneUsbDeviceMonitor.h"

#include "CorvaneShDrOrletUsbDeviceEntry.h"
#include "DriverContract.h"

namespace {

constexpr const char* kNoMasterPort = "Failed to get master port\n";
constexpr const char* kNoMatchingDictionary = "Unable to create matching dictionary\n";

}  // namespace

CorvaneUsbDeviceMonitor::CorvaneUsbDeviceMonitor(PDeviceObserver* observer) : fObserver(observer) {}

CorvaneUsbDeviceMonitor::~CorvaneUsbDeviceMonitor() {
  if (fRunning) Stop();
}

bool CorvaneUsbDeviceMonitor::Start() {
  if (fRunning) return false;

  mach_port_t master = MACH_PORT_NULL;
  if (IOMasterPort(bootstrap_port, &master) != KERN_SUCCESS) {
    fErrorDescription = kNoMasterPort;
  } else {
    if (CFOwned<CFMutableDictionaryRef> matching = IOServiceMatching(kCorvaneUsbDeviceClass)) {
      fNotifyPort = IONotificationPortCreate(master);
      if (fNotifyPort != nullptr) {
        CFRunLoopAddSource(CFRunLoopGetCurrent(), IONotificationPortGetRunLoopSource(fNotifyPort),
                           kCFRunLoopDefaultMode);
        // The call consumes a reference to the dictionary, so ownership moves into it. If this or
        // the port creation fails, fErrorDescription keeps its earlier value, possibly null.
        if (IOServiceAddMatchingNotification(fNotifyPort, kIOFirstMatchNotification,
                                             std::move(matching), &sDeviceAdded, this,
                                             &fAddIter) == KERN_SUCCESS) {
          // Reports the devices already present and, by emptying the
          // iterator, arms the notification for later arrivals.
          sDeviceAdded(this, fAddIter);
          // Set after the first reports, so an observer asking IsRunning during them gets false.
          fRunning = true;
        }
      }
    } else {
      fErrorDescription = kNoMatchingDictionary;
    }
    mach_port_deallocate(mach_task_self(), master);
  }

  if (!fRunning) {
    if (fNotifyPort != nullptr) {
      IONotificationPortDestroy(fNotifyPort);
      fNotifyPort = nullptr;
    }
    if (fAddIter != 0) {
      IOObjectRelease(fAddIter);
      fAddIter = 0;
    }
  }
  return fRunning;
}

void CorvaneUsbDeviceMonitor::Stop() {
  if (!fRunning) return;
  IONotificationPortDestroy(fNotifyPort);  // also removes its run-loop source
  fNotifyPort = nullptr;
  if (fAddIter != 0) IOObjectRelease(fAddIter);
  fAddIter = 0;
  fRunning = false;
}

extern "C" void sDeviceAdded(void* refcon, io_iterator_t iterator) {
  auto* monitor = static_cast<CorvaneUsbDeviceMonitor*>(refcon);
  while (io_service_t service = IOIteratorNext(iterator)) {
    UInt32 vendor = 0;
    if (!CorvaneReadRegistryNumber(service, kCorvaneIdVendorKey, &vendor) ||
        static_cast<SInt32>(vendor) != kCorvaneUsbVendorId) {
      // IOIteratorNext hands over a reference, and a skipped service gets no entry to give it
      // back.
      IOObjectRelease(service);
      continue;
    }
    // The entry takes over the service's reference and gives it back when it
    // goes, right after the observer has returned.
    CorvaneShDrOrletUsbDeviceEntry entry(service);
    // Without an observer the loop still empties the iterator, which keeps the notification armed.
    if (monitor != nullptr && monitor->fObserver != nullptr) monitor->fObserver->DeviceAdded(&entry);
  }
}
