// IOKit stand-in: the client side of the I/O Registry, user-client
// connections and data queues.
//
// Every call is answered by the simulated kernel over a UNIX socket (see
// Platform/IOKit/README.md for how it is found). Handles (io_object_t and
// friends) are names in this process's port table with exact user reference
// counts, as on the platform. When no kernel answers, calls fail with
// MACH_SEND_INVALID_DEST or an IOReturn error and never hang.
//
// Threading: every function may be called from any thread at any time (a
// listener thread waits on a data queue while the owner's thread calls the
// driver). A notification port and its callbacks belong to the thread whose
// run loop holds its source.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

typedef int kern_return_t;
typedef kern_return_t IOReturn;
typedef UInt32 IOOptionBits;
typedef UInt32 IOItemCount;
typedef UInt32 IOByteCount;
typedef int boolean_t;

typedef UInt32 mach_port_t;
typedef mach_port_t mach_port_name_t;
typedef mach_port_t task_port_t;
typedef UInt32 mach_port_right_t;
typedef UInt32 mach_port_urefs_t;
typedef uint64_t mach_vm_address_t;
typedef uint64_t mach_vm_size_t;

typedef mach_port_t io_object_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_service_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_connect_t;

typedef char io_name_t[128];

inline constexpr mach_port_t MACH_PORT_NULL = 0;
inline constexpr mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;
inline constexpr mach_port_t bootstrap_port = MACH_PORT_NULL;
inline constexpr mach_port_right_t MACH_PORT_RIGHT_SEND = 0;
inline constexpr mach_port_right_t MACH_PORT_RIGHT_RECEIVE = 1;

// Mach results.
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
inline constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
inline constexpr kern_return_t KERN_FAILURE = 5;
inline constexpr kern_return_t KERN_RESOURCE_SHORTAGE = 6;
inline constexpr kern_return_t KERN_INVALID_NAME = 15;
inline constexpr kern_return_t KERN_INVALID_RIGHT = 17;
inline constexpr kern_return_t KERN_INVALID_VALUE = 18;
inline constexpr kern_return_t KERN_UREFS_OVERFLOW = 19;
inline constexpr kern_return_t MACH_SEND_INVALID_DEST = 0x10000003;
inline constexpr kern_return_t MACH_RCV_PORT_DIED = 0x10004003;

// IOReturn codes.
#define iokit_common_err(return) ((IOReturn)(0xE0000000u | (return)))
inline constexpr IOReturn kIOReturnSuccess = KERN_SUCCESS;
inline constexpr IOReturn kIOReturnError = iokit_common_err(0x2bc);
inline constexpr IOReturn kIOReturnNoMemory = iokit_common_err(0x2bd);
inline constexpr IOReturn kIOReturnNoResources = iokit_common_err(0x2be);
inline constexpr IOReturn kIOReturnIPCError = iokit_common_err(0x2bf);
inline constexpr IOReturn kIOReturnNoDevice = iokit_common_err(0x2c0);
inline constexpr IOReturn kIOReturnNotPrivileged = iokit_common_err(0x2c1);
inline constexpr IOReturn kIOReturnBadArgument = iokit_common_err(0x2c2);
inline constexpr IOReturn kIOReturnExclusiveAccess = iokit_common_err(0x2c5);
inline constexpr IOReturn kIOReturnUnsupported = iokit_common_err(0x2c7);
inline constexpr IOReturn kIOReturnInternalError = iokit_common_err(0x2c9);
inline constexpr IOReturn kIOReturnIOError = iokit_common_err(0x2ca);
inline constexpr IOReturn kIOReturnNotOpen = iokit_common_err(0x2cd);
inline constexpr IOReturn kIOReturnBusy = iokit_common_err(0x2d5);
inline constexpr IOReturn kIOReturnTimeout = iokit_common_err(0x2d6);
inline constexpr IOReturn kIOReturnOffline = iokit_common_err(0x2d7);
inline constexpr IOReturn kIOReturnNotReady = iokit_common_err(0x2d8);
inline constexpr IOReturn kIOReturnNotAttached = iokit_common_err(0x2d9);
inline constexpr IOReturn kIOReturnNoSpace = iokit_common_err(0x2db);
inline constexpr IOReturn kIOReturnMessageTooLarge = iokit_common_err(0x2e1);
inline constexpr IOReturn kIOReturnNotPermitted = iokit_common_err(0x2e2);
inline constexpr IOReturn kIOReturnUnderrun = iokit_common_err(0x2e7);
inline constexpr IOReturn kIOReturnAborted = iokit_common_err(0x2eb);
inline constexpr IOReturn kIOReturnNotResponding = iokit_common_err(0x2ed);
inline constexpr IOReturn kIOReturnNotFound = iokit_common_err(0x2f0);

#define kIOServicePlane "IOService"
#define kIOFirstMatchNotification "IOServiceFirstMatch"
#define kIOTerminatedNotification "IOServiceTerminate"

enum : IOOptionBits {
  kIORegistryIterateRecursively = 0x00000001,
  kIORegistryIterateParents = 0x00000002,
};
enum : IOOptionBits {
  kIOMapAnywhere = 0x00000001,
};

// --- Mach ports -------------------------------------------------------------
mach_port_t mach_task_self();
// Drops one user reference of a send right (the master port, a notification port).
kern_return_t mach_port_deallocate(mach_port_t task, mach_port_name_t name);
// Drops every right of the name at once.
kern_return_t mach_port_destroy(mach_port_t task, mach_port_name_t name);
kern_return_t mach_port_get_refs(mach_port_t task, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs);

// --- Registry ----------------------------------------------------------------
kern_return_t IOMasterPort(mach_port_t bootstrapPort, mach_port_t* masterPort);
// A matching dictionary {"IOProviderClass": name}; null when none can be made.
CFOwned<CFMutableDictionaryRef> IOServiceMatching(const char* name);
// Consumes the matching dictionary, as on the platform.
kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFOwned<CFDictionaryRef> matching,
                                           io_iterator_t* existing);
// The next object with a new reference the caller owns; 0 at the end.
io_object_t IOIteratorNext(io_iterator_t iterator);
void IOIteratorReset(io_iterator_t iterator);
boolean_t IOIteratorIsValid(io_iterator_t iterator);
kern_return_t IOObjectRetain(io_object_t object);
kern_return_t IOObjectRelease(io_object_t object);
boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className);
kern_return_t IOObjectGetClass(io_object_t object, io_name_t className);
// Null when the property is missing or the object has gone away.
CFOwned<CFTypeRef> IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                                   CFAllocatorRef allocator, IOOptionBits options);
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry,
                                                CFOwned<CFMutableDictionaryRef>* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
kern_return_t IORegistryEntrySetCFProperties(io_registry_entry_t entry, CFTypeRef properties);
kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                              io_iterator_t* iterator);
// With kIORegistryIterateRecursively: every descendant, depth first, not the entry itself.
kern_return_t IORegistryEntryCreateIterator(io_registry_entry_t entry, const io_name_t plane,
                                            IOOptionBits options, io_iterator_t* iterator);
kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID);

// --- Matching notifications -------------------------------------------------
typedef struct IONotificationPort* IONotificationPortRef;
typedef void (*IOServiceMatchingCallback)(void* refcon, io_iterator_t iterator);

IONotificationPortRef IONotificationPortCreate(mach_port_t masterPort);
// Also removes its run-loop source from every run loop.
void IONotificationPortDestroy(IONotificationPortRef notify);
// Borrowed; lives as long as the port.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
// Consumes the matching dictionary. The notification is armed only once the
// returned iterator has been drained (IOIteratorNext gave 0), as on the
// platform; the callback then runs on the run loop that holds the port's source.
kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const io_name_t notificationType,
                                               CFOwned<CFDictionaryRef> matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification);

// --- User-client connections --------------------------------------------------
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);

// 64-bit call forms.
kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector,
                                        const uint64_t* input, uint32_t inputCnt, uint64_t* output,
                                        uint32_t* outputCnt);
kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt);

// 32-bit call forms. The variadic arguments are, in order: the scalar inputs
// (int each), then for ScalarIScalarO the scalar outputs (int* each), for
// ScalarIStructureI the input structure (void*), for ScalarIStructureO the
// output structure (void*).
kern_return_t IOConnectMethodScalarIScalarO(io_connect_t connect, uint32_t index,
                                            IOItemCount scalarInputCount,
                                            IOItemCount scalarOutputCount, ...);
kern_return_t IOConnectMethodScalarIStructureI(io_connect_t connect, uint32_t index,
                                               IOItemCount scalarInputCount,
                                               IOByteCount structureSize, ...);
kern_return_t IOConnectMethodScalarIStructureO(io_connect_t connect, uint32_t index,
                                               IOItemCount scalarInputCount,
                                               IOByteCount* structureSize, ...);

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference);
kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t intoTask,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize,
                                 IOOptionBits options);
kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t fromTask,
                                   mach_vm_address_t atAddress);
