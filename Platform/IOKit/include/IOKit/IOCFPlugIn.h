// IOKit stand-in: user-client plug-ins with COM-style function tables.
//
// A plug-in interface is reached through a pointer to a pointer to its
// function table (IOCFPlugInInterface**), and every table begins with the
// three IUnknown entries: QueryInterface, AddRef, Release. Every entry takes
// the interface pointer itself as its first argument.
//
// Ownership: IOCreatePlugInInterfaceForService hands the caller one reference
// to the plug-in; QueryInterface hands one reference to the interface it
// returns (released with that interface's Release). IODestroyPlugInInterface
// gives back the plug-in and, when it succeeds or answers kIOReturnNotOpen or
// kIOReturnNoDevice (its device has gone away), one reference to the service
// the plug-in was made for, which the caller adds beforehand.
//
// Thread safety: a plug-in and its interfaces are used from one thread at a time.
#pragma once

#include <CoreFoundation/CFUUID.h>
#include <IOKit/IOKitLib.h>

typedef SInt32 HRESULT;
typedef UInt32 ULONG;
typedef void* LPVOID;
typedef CFUUIDBytes REFIID;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80000004u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80000005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003u);

// The IUnknown part shared by every function table.
#define IOKIT_STANDIN_IUNKNOWN_ENTRIES                                     \
  void* _reserved;                                                         \
  HRESULT (*QueryInterface)(void* thisPointer, REFIID iid, LPVOID* ppv);  \
  ULONG (*AddRef)(void* thisPointer);                                      \
  ULONG (*Release)(void* thisPointer)

struct IOCFPlugInInterfaceStruct {
  IOKIT_STANDIN_IUNKNOWN_ENTRIES;
  UInt32 version;
  UInt32 revision;
};
typedef IOCFPlugInInterfaceStruct IOCFPlugInInterface;

// The interface type every plug-in offers (C244E858-109C-11D4-91D4-0050E4C6426F).
#define kIOCFPlugInInterfaceID                                                                  \
  CFUUIDGetConstantUUIDWithBytes(nullptr, 0xC2, 0x44, 0xE8, 0x58, 0x10, 0x9C, 0x11, 0xD4, 0x91, \
                                 0xD4, 0x00, 0x50, 0xE4, 0xC6, 0x42, 0x6F)

// Makes a plug-in of pluginType for the service and returns its interfaceType
// interface in *theInterface (one reference for the caller). *theScore is set
// to 0. Errors: kIOReturnBadArgument (null arguments), kIOReturnUnsupported
// (no such plug-in type, or the service is not of the plug-in's class),
// kIOReturnNoDevice (the service has gone away), MACH_SEND_INVALID_DEST or
// kIOReturnNotResponding (no kernel).
kern_return_t IOCreatePlugInInterfaceForService(io_service_t service, CFUUIDRef pluginType,
                                                CFUUIDRef interfaceType,
                                                IOCFPlugInInterface*** theInterface,
                                                SInt32* theScore);
// Releases the plug-in (see Ownership above for the service's reference).
kern_return_t IODestroyPlugInInterface(IOCFPlugInInterface** interface);
