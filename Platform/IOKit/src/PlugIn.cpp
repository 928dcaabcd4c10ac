// The USB device user-client plug-in: COM-style objects whose work is done by
// a plug-in session in the kernel.
#include "KernelClient.h"

#include <IOKit/usb/IOUSBLib.h>

#include <atomic>
#include <cstring>

using namespace iokit;

namespace {

// CFUUIDBytes is sixteen single bytes with no padding, so comparing the raw memory compares the
// whole UUID.
bool SameUUID(const CFUUIDBytes& a, const CFUUIDBytes& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// A null reference matches nothing, not even another null, so a null type passed to
// IOCreatePlugInInterfaceForService ends as kIOReturnUnsupported.
bool SameUUID(CFUUIDRef a, CFUUIDRef b) {
  return a != nullptr && b != nullptr && SameUUID(CFUUIDGetUUIDBytes(a), CFUUIDGetUUIDBytes(b));
}

struct DeviceInterface;

// The layout matters: the first member is the pointer to the function table,
// so the object's address is the IOCFPlugInInterface** the caller holds.
struct PlugIn {
  IOCFPlugInInterface* table;
  // Counts the caller's references plus one for each living DeviceInterface, so the session number
  // stays readable for as long as a device object may need it.
  std::atomic<ULONG> refs{1};
  uint32_t session = 0;
  io_service_t service = 0;
  // Shared by every device interface made from this plug-in: once it is set, SessionCall answers
  // kIOReturnNotOpen without asking the kernel.
  bool sessionEnded = false;
};

// The same layout rule applies as for PlugIn: the table pointer must stay first. Each object owns
// one reference on its plug-in, taken in PlugInQueryInterface and given back in DeviceRelease.
struct DeviceInterface {
  IOUSBDeviceStruct187* table;
  std::atomic<ULONG> refs{1};
  PlugIn* plugIn;
};

// The flag is set before the call, so the kernel is asked at most once even when that call fails.
// A later call, such as the one PlugInRelease makes after IODestroyPlugInInterface, returns
// success and sends nothing.
kern_return_t EndSession(PlugIn* p) {
  if (p->sessionEnded) return kIOReturnSuccess;
  p->sessionEnded = true;
  Encoder e = Request(Op::kPlugInDestroy);
  e.U32(p->session);
  Reply r;
  return Call(e, r);
}

ULONG PlugInAddRef(void* self) { return ++static_cast<PlugIn*>(self)->refs; }

ULONG PlugInRelease(void* self) {
  auto* p = static_cast<PlugIn*>(self);
  // The count is kept in a local because the object may be gone by the time it is returned.
  ULONG left = --p->refs;
  if (left == 0) {
    EndSession(p);
    delete p;
  }
  return left;
}

// Declared early because gDeviceTable needs its address, while its body needs
// PlugInQueryInterface, which in turn needs gDeviceTable.
HRESULT DeviceQueryInterface(void* self, REFIID iid, LPVOID* ppv);
ULONG DeviceAddRef(void* self) { return ++static_cast<DeviceInterface*>(self)->refs; }
ULONG DeviceRelease(void* self) {
  auto* d = static_cast<DeviceInterface*>(self);
  ULONG left = --d->refs;
  if (left == 0) {
    // This may drop the plug-in's last reference and so end the session too; it must come before
    // the delete, which takes the plugIn pointer with it.
    PlugInRelease(d->plugIn);
    delete d;
  }
  return left;
}

// The options word goes on the wire only when withOptions is set, so an options value of 0 is
// still sent for a re-enumeration.
IOReturn SessionCall(void* self, Op op, bool withOptions = false, UInt32 options = 0) {
  if (self == nullptr) return kIOReturnBadArgument;
  auto* d = static_cast<DeviceInterface*>(self);
  if (d->plugIn->sessionEnded) return kIOReturnNotOpen;
  Encoder e = Request(op);
  e.U32(d->plugIn->session);
  if (withOptions) e.U32(options);
  Reply r;
  return Call(e, r);
}

IOReturn USBDeviceOpen(void* self) { return SessionCall(self, Op::kUsbOpen); }
IOReturn USBDeviceClose(void* self) { return SessionCall(self, Op::kUsbClose); }
IOReturn USBDeviceReEnumerate(void* self, UInt32 options) {
  return SessionCall(self, Op::kUsbReEnumerate, true, options);
}

// The reply carries three numbers, and which picks one: 0 for the vendor, 1 for the product, 2 for
// the location. It is not range-checked, so callers must stay within 0 to 2.
IOReturn DeviceInfo(void* self, uint32_t which, uint32_t* out) {
  if (self == nullptr || out == nullptr) return kIOReturnBadArgument;
  auto* d = static_cast<DeviceInterface*>(self);
  Encoder e = Request(Op::kUsbGetInfo);
  e.U32(d->plugIn->session);
  Reply r;
  IOReturn kr = Call(e, r);
  if (kr != kIOReturnSuccess) return kr;
  Decoder dec = r.reader();
  // A braced list is evaluated from left to right, which keeps the three reads in wire order.
  uint32_t v[3] = {dec.U32(), dec.U32(), dec.U32()};
  if (!dec.AtEnd()) return kIOReturnIPCError;
  *out = v[which];
  return kIOReturnSuccess;
}
// The null check belongs here because DeviceInfo sees only the address of the local. The result
// keeps the low 16 bits: 0x00011234 would give 0x1234.
IOReturn GetDeviceVendor(void* self, UInt16* vendor) {
  uint32_t v = 0;
  IOReturn r = vendor ? DeviceInfo(self, 0, &v) : kIOReturnBadArgument;
  if (r == kIOReturnSuccess) *vendor = static_cast<UInt16>(v);
  return r;
}
IOReturn GetDeviceProduct(void* self, UInt16* product) {
  uint32_t v = 0;
  IOReturn r = product ? DeviceInfo(self, 1, &v) : kIOReturnBadArgument;
  if (r == kIOReturnSuccess) *product = static_cast<UInt16>(v);
  return r;
}
IOReturn GetLocationID(void* self, UInt32* location) { return DeviceInfo(self, 2, location); }

IOUSBDeviceStruct187 gDeviceTable = {
    nullptr,      DeviceQueryInterface, DeviceAddRef,    DeviceRelease,    USBDeviceOpen,
    USBDeviceClose, USBDeviceReEnumerate, GetDeviceVendor, GetDeviceProduct, GetLocationID,
};

CFUUIDBytes UnknownUUID() {
  // 00000000-0000-0000-C000-000000000046, the IUnknown interface
  CFUUIDBytes b{};
  b.byte8 = 0xC0;
  b.byte15 = 0x46;
  return b;
}

HRESULT PlugInQueryInterface(void* self, REFIID iid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (self == nullptr) return E_INVALIDARG;
  auto* p = static_cast<PlugIn*>(self);
  if (SameUUID(iid, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID187))) {
    // Each query makes a new device object with its own count of 1, while all of them share this
    // plug-in and its session. The first query takes the plug-in's count from 1 to 2.
    auto* d = new DeviceInterface{&gDeviceTable, {1}, p};
    PlugInAddRef(p);
    *ppv = d;
    return S_OK;
  }
  if (SameUUID(iid, CFUUIDGetUUIDBytes(kIOCFPlugInInterfaceID)) || SameUUID(iid, UnknownUUID())) {
    PlugInAddRef(p);
    *ppv = p;
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT DeviceQueryInterface(void* self, REFIID iid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (self == nullptr) return E_INVALIDARG;
  auto* d = static_cast<DeviceInterface*>(self);
  if (SameUUID(iid, CFUUIDGetUUIDBytes(kIOUSBDeviceInterfaceID187)) || SameUUID(iid, UnknownUUID())) {
    DeviceAddRef(d);
    *ppv = d;
    return S_OK;
  }
  // Any other interface is looked up on the plug-in, so a caller can get back from the device to
  // its plug-in; the reference is then counted there.
  return PlugInQueryInterface(d->plugIn, iid, ppv);
}

IOCFPlugInInterface gPlugInTable = {nullptr, PlugInQueryInterface, PlugInAddRef, PlugInRelease, 1, 0};

}  // namespace

kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType, IOCFPlugInInterface*** theInterface,
                                                SInt32* theScore) {
  if (theInterface == nullptr || theScore == nullptr || service == 0) return kIOReturnBadArgument;
  *theInterface = nullptr;
  *theScore = 0;
  if (!SameUUID(pluginType, kIOUSBDeviceUserClientTypeID) || !SameUUID(interfaceType, kIOCFPlugInInterfaceID))
    return kIOReturnUnsupported;
  Encoder e = Request(Op::kPlugInCreate);
  e.U32(service);
  uint32_t session = 0;
  if (kern_return_t kr = CallForNumber(e, &session); kr != KERN_SUCCESS) return kr;
  auto* p = new PlugIn{&gPlugInTable, {1}, session, service, false};
  *theInterface = &p->table;
  return KERN_SUCCESS;
}

kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface) {
  if (interface == nullptr) return kIOReturnBadArgument;
  auto* p = reinterpret_cast<PlugIn*>(interface);
  // The session ends now even if device interfaces still hold the plug-in; the release below frees
  // the memory only when they are gone too.
  kern_return_t kr = EndSession(p);
  // Read before the release, which may delete the plug-in.
  io_service_t service = p->service;
  PlugInRelease(p);
  // The plug-in gives back the reference to its service that the caller
  // added for the teardown, unless the teardown failed outright.
  if (kr == kIOReturnSuccess || kr == kIOReturnNotOpen || kr == kIOReturnNoDevice) IOObjectRelease(service);
  return kr;
}
