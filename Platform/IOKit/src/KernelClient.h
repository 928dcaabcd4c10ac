// The connection from this process to the simulated kernel, and the table of
// this process's local port names.
//
// Threading: every function here is thread-safe. One request is on the wire
// at a time; the connection's mutex is held from send to reply.
#pragma once

#include <IOKit/IOKitLib.h>

#include "KernelWire.h"

#include <Base/SharedMemoryMapping.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace iokit {

using kernelwire::Decoder;
using kernelwire::Encoder;
using kernelwire::Fd;
using kernelwire::Op;
using kernelwire::Value;

struct Reply {
  int32_t status = 0;
  std::string body;  // the fields after the status
  std::vector<Fd> fds;
  Decoder reader() const { return Decoder(body); }
};

// Starts a request with its opcode, in this thread's request buffer.
Encoder Request(Op op);
// Sends the request and waits for the reply. Returns the reply's status, or
// MACH_SEND_INVALID_DEST when no kernel can be reached, or
// kIOReturnNotResponding when the kernel went away during the call. The
// request's buffer goes back to this thread for the next Request, so the
// request is empty afterwards.
int32_t Call(Encoder& request, Reply& reply, const int* fds = nullptr, size_t nfds = 0);
inline int32_t Call(Encoder&& request, Reply& reply, const int* fds = nullptr, size_t nfds = 0) {
  return Call(request, reply, fds, nfds);
}
// Sends the request and reads a reply that holds exactly one number (uint32_t
// or uint64_t), stored in *value only on success.
template <class T>
kern_return_t CallForNumber(Encoder& request, T* value) {
  static_assert(std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>);
  Reply reply;
  const kern_return_t kr = Call(request, reply);
  if (kr != KERN_SUCCESS) return kr;
  Decoder d = reply.reader();
  T received;
  if constexpr (std::is_same_v<T, uint32_t>) received = d.U32();
  else received = d.U64();
  if (!d.AtEnd()) return kIOReturnIPCError;
  *value = received;
  return KERN_SUCCESS;
}
// True when the status came from the transport rather than the kernel.
bool IsTransportFailure(int32_t status);

// Whether the node with this name conforms to the class, from what the
// kernel sent along when it handed the name over (IOIteratorNext: the class
// and its superclasses, and this process's count of the name); nothing when
// that is not known, and the kernel must be asked. The facts are kept from
// within Call, in the order the kernel answered: a retain, a release or a
// destruction of the name keeps its count, and they go with its last
// reference or with the connection the name belongs to.
std::optional<bool> KnownConformance(uint32_t name, std::string_view cls);

// Local names (the master port, data-queue ports) live above this value;
// kernel handles below it.
inline constexpr mach_port_t kLocalNameBase = 0x70000000u;
inline constexpr mach_port_t kMasterPortName = 0x7F000001u;
inline constexpr mach_port_t kTaskSelfName = 0x7F000003u;
inline bool IsLocalName(mach_port_t name) { return name >= kLocalNameBase; }

// A data-queue notification port: the kernel writes to its send end, the
// client waits on its receive end.
struct QueuePort {
  Fd receive;
  Fd send;  // given to the kernel by IOConnectSetNotificationPort, then closed here
  uint32_t refs = 1;
};
mach_port_t NewQueuePort(Fd receive, Fd send);
std::shared_ptr<QueuePort> FindQueuePort(mach_port_t name);
// Master port bookkeeping.
void AddMasterRef();
kern_return_t LocalDeallocate(mach_port_t name);
kern_return_t LocalDestroy(mach_port_t name);
kern_return_t LocalGetRefs(mach_port_t name, mach_port_urefs_t* refs);

// Mapped data-queue memory, so the queue functions can bound every access.
// The table owns what IOConnectMapMemory mapped; memory that a test
// registers (IODataQueueStandInRegisterMemory) stays the test's.
void RegisterMapping(base::SharedMemoryMapping mapping);
void RegisterBorrowedMemory(void* address, size_t size);
// Takes the entry that starts at address out of the table; false when there
// is none. *mapping (when given) receives what the table owned: nothing for
// borrowed memory.
bool UnregisterMapping(void* address, base::SharedMemoryMapping* mapping);
// The size of the mapping that starts at or contains address, 0 when none;
// *base receives its start.
size_t MappingContaining(const void* address, const char** base);

// Property-list conversions; false when the value cannot travel (unknown
// type, too deep).
bool ValueFromCF(CFTypeRef object, Value& out, int depth = 0);
CFOwned<CFTypeRef> CFFromValue(const Value& value);
// UTF-8 text of a CFString; false when it has none.
bool StringFromCF(CFStringRef s, std::string& out);

}  // namespace iokit
