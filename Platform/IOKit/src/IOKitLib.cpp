// The registry, matching notifications and user-client connections, each
// answered by the simulated kernel.
#include "KernelClient.h"

#include <IOKit/IODataQueueClient.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

using namespace iokit;

namespace {

// Also the size of the local arrays in CallMethod and the variadic calls, so counts must be
// checked against it before those arrays are filled.
constexpr uint32_t kMaxScalars = 16;
// Limits the structure in each direction, and how much CallMethod accepts when it decodes the
// reply.
constexpr size_t kMaxStructure = 4096;

// A request with one u32 handle field that answers only a status.
kern_return_t SimpleCall(Op op, uint32_t handle) {
  Encoder e = Request(op);
  e.U32(handle);
  Reply r;
  return Call(e, r);
}

// Sends the request and reads a reply that holds exactly one kernel handle.
kern_return_t CallForHandle(Encoder& e, uint32_t* handle) {
  // Read into a local first, so the caller's handle changes only when the call succeeds and the
  // reply is acceptable.
  uint32_t received = 0;
  if (kern_return_t kr = CallForNumber(e, &received); kr != KERN_SUCCESS) return kr;
  // Local names and kernel handles share one number space. A kernel handle that looked local would
  // later be sent to the local port table by mach_port_deallocate, so it is refused here.
  if (IsLocalName(received)) return kIOReturnIPCError;
  *handle = received;
  return KERN_SUCCESS;
}

// The class named by a matching dictionary.
bool MatchingClass(CFDictionaryRef matching, std::string& cls) {
  // Only the IOProviderClass entry is read; other keys in the dictionary have no effect.
  if (matching == nullptr) return false;
  CFTypeRef v = CFDictionaryGetValue(matching, CFSTR("IOProviderClass"));
  // The strict comparison leaves room for the terminating zero that an io_name_t needs.
  return v != nullptr && StringFromCF(static_cast<CFStringRef>(v), cls) && cls.size() < sizeof(io_name_t);
}

// Shared by the two registry iterator calls, whose requests differ by one field: options is
// written only when withOptions is set, so the fields match what each operation sends. The
// iterator is zeroed first, so a failed call leaves 0 behind.
kern_return_t IteratorRequest(Op op, uint32_t handle, uint32_t options, bool withOptions,
                              io_iterator_t* iterator) {
  if (iterator == nullptr) return kIOReturnBadArgument;
  *iterator = 0;
  Encoder e = Request(op);
  e.U32(handle);
  if (withOptions) e.U32(options);
  return CallForHandle(e, iterator);
}

// The service plane is the one plane accepted here; a null name is refused before strcmp could
// read it.
bool IsServicePlane(const char* plane) { return plane != nullptr && std::strcmp(plane, kIOServicePlane) == 0; }

}  // namespace

// ------------------------------------------------------------------ ports

mach_port_t mach_task_self() { return kTaskSelfName; }

// The name decides who answers: names made in this process go to the local port table, others to
// the kernel with the same request that IOObjectRelease sends. The task argument is ignored.
kern_return_t mach_port_deallocate(mach_port_t, mach_port_name_t name) {
  if (name == MACH_PORT_NULL) return KERN_INVALID_NAME;
  if (IsLocalName(name)) return LocalDeallocate(name);
  return SimpleCall(Op::kRelease, name);
}

kern_return_t mach_port_destroy(mach_port_t, mach_port_name_t name) {
  if (name == MACH_PORT_NULL) return KERN_INVALID_NAME;
  if (IsLocalName(name)) return LocalDestroy(name);
  return SimpleCall(Op::kDestroyName, name);
}

kern_return_t mach_port_get_refs(mach_port_t, mach_port_name_t name, mach_port_right_t right,
                                 mach_port_urefs_t* refs) {
  if (refs == nullptr) return KERN_INVALID_ARGUMENT;
  // The right is checked before the name, so a call with both wrong reports KERN_INVALID_RIGHT.
  if (right != MACH_PORT_RIGHT_SEND && right != MACH_PORT_RIGHT_RECEIVE) return KERN_INVALID_RIGHT;
  if (name == MACH_PORT_NULL) return KERN_INVALID_NAME;
  if (IsLocalName(name)) return LocalGetRefs(name, refs);
  if (right != MACH_PORT_RIGHT_SEND) {  // the kernel keeps the receive rights of its objects
    *refs = 0;
    return KERN_SUCCESS;
  }
  Encoder e = Request(Op::kGetRefs);
  e.U32(name);
  return CallForNumber(e, refs);
}

// --------------------------------------------------------------- registry

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
  if (masterPort == nullptr) return KERN_INVALID_ARGUMENT;
  Reply r;
  kern_return_t kr = Call(Request(Op::kPing), r);
  if (kr != KERN_SUCCESS) return kr;
  // Counted after the kernel has answered the ping, so a failed call leaves no reference to give
  // back.
  AddMasterRef();
  *masterPort = kMasterPortName;
  return KERN_SUCCESS;
}

// Builds the one-entry dictionary that MatchingClass reads back. The name's length is not checked
// until the dictionary is used for matching.
CFOwned<CFMutableDictionaryRef> IOServiceMatching(const char* name) {
  if (name == nullptr) return nullptr;
  auto dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
  auto cls = CFStringCreateWithCString(kCFAllocatorDefault, name, kCFStringEncodingUTF8);
  if (!dict || !cls) return nullptr;
  CFDictionarySetValue(dict, CFSTR("IOProviderClass"), cls);
  return dict;
}

// The matching dictionary is taken by value as an owned reference, so that reference is dropped on
// return, on the failure paths as well.
kern_return_t IOServiceGetMatchingServices(mach_port_t, CFOwned<CFDictionaryRef> matching,
                                           io_iterator_t* existing) {
  if (existing == nullptr) return kIOReturnBadArgument;
  *existing = 0;
  std::string cls;
  if (!MatchingClass(matching, cls)) return kIOReturnBadArgument;
  Encoder e = Request(Op::kGetMatching);
  e.Str(cls);
  return CallForHandle(e, existing);
}

// Returns 0 for the end of the iteration and also for a failed call or a malformed reply; the
// caller cannot tell these apart here. IOIteratorIsValid asks the kernel about the iterator
// itself.
io_object_t IOIteratorNext(io_iterator_t iterator) {
  if (iterator == 0) return 0;
  Encoder e = Request(Op::kIteratorNext);
  e.U32(iterator);
  Reply r;
  if (Call(e, r) != KERN_SUCCESS) return 0;
  Decoder d = r.reader();
  io_object_t o = d.U32();
  if (!d.ok() || IsLocalName(o)) return 0;
  // A reply of 0 carries no facts. Otherwise a number, a count and that many strings follow the
  // handle.
  if (o != 0 && !d.AtEnd()) {
    // The node's facts (kept by Call, see KnownConformance) must be whole.
    (void)d.U32();
    const uint32_t count = d.U32();
    // Testing ok() each turn ends the loop at the first failed read, so a huge count in a damaged
    // reply does not keep it spinning.
    for (uint32_t i = 0; d.ok() && i < count; ++i) (void)d.Str(128);
  }
  // With a handle, two names announced and a stray byte after the second, the result is 0 rather
  // than the handle.
  return d.AtEnd() ? o : 0;
}

void IOIteratorReset(io_iterator_t iterator) {
  if (iterator != 0) SimpleCall(Op::kIteratorReset, iterator);
}

boolean_t IOIteratorIsValid(io_iterator_t iterator) {
  if (iterator == 0) return 0;
  Encoder e = Request(Op::kIteratorIsValid);
  e.U32(iterator);
  Reply r;
  if (Call(e, r) != KERN_SUCCESS) return 0;
  Decoder d = r.reader();
  // Only a reply of exactly one byte with the value 1 counts as valid; a failed call has already
  // answered 0.
  return d.U8() == 1 && d.AtEnd();
}

// Takes kernel objects only. Names made in this process are refused and have to go through the
// mach_port calls.
kern_return_t IOObjectRetain(io_object_t object) {
  if (object == 0 || IsLocalName(object)) return KERN_INVALID_ARGUMENT;
  return SimpleCall(Op::kRetain, object);
}

kern_return_t IOObjectRelease(io_object_t object) {
  if (object == 0 || IsLocalName(object)) return KERN_INVALID_ARGUMENT;
  return SimpleCall(Op::kRelease, object);
}

boolean_t IOObjectConformsTo(io_object_t object, const io_name_t className) {
  if (object == 0 || className == nullptr) return 0;
  // Bounded by the type's size, so a name that fills the whole array without a terminating zero is
  // not read past its end.
  const std::string_view cls(className, strnlen(className, sizeof(io_name_t)));
  // A node's class cannot change while this process holds its name.
  if (const std::optional<bool> known = KnownConformance(object, cls)) return *known ? 1 : 0;
  // Reached when the kept facts give no answer. A known "does not conform" has already returned 0
  // without a call to the kernel.
  Encoder e = Request(Op::kConformsTo);
  e.U32(object);
  e.Str(std::string(className, strnlen(className, sizeof(io_name_t))));
  Reply r;
  if (Call(e, r) != KERN_SUCCESS) return 0;
  Decoder d = r.reader();
  return d.U8() == 1 && d.AtEnd();
}

kern_return_t IOObjectGetClass(io_object_t object, io_name_t className) {
  if (className == nullptr) return kIOReturnBadArgument;
  Encoder e = Request(Op::kGetClass);
  e.U32(object);
  Reply r;
  kern_return_t kr = Call(e, r);
  if (kr != KERN_SUCCESS) return kr;
  Decoder d = r.reader();
  // The limit is one less than the buffer, so that the longest name and its terminating zero fill
  // className exactly.
  std::string cls = d.Str(sizeof(io_name_t) - 1);
  if (!d.AtEnd()) return kIOReturnIPCError;
  // The extra byte is the terminating zero from c_str(). className is written only here, so it is
  // untouched on failure.
  std::memcpy(className, cls.c_str(), cls.size() + 1);
  return KERN_SUCCESS;
}

// Null stands for every kind of failure: no entry, an unreadable key, a refused call, an absent
// property or a damaged reply. The allocator and options are ignored.
CFOwned<CFTypeRef> IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key,
                                                   CFAllocatorRef, IOOptionBits) {
  std::string k;
  if (entry == 0 || !StringFromCF(key, k)) return nullptr;
  Encoder e = Request(Op::kGetProperty);
  e.U32(entry);
  e.Str(k);
  Reply r;
  if (Call(e, r) != KERN_SUCCESS) return nullptr;
  Decoder d = r.reader();
  // The first byte says whether a value follows; anything but 1 means there is none to decode.
  if (d.U8() != 1) return nullptr;
  Value v;
  if (!d.Val(v) || !d.AtEnd()) return nullptr;
  return CFFromValue(v);
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry,
                                                CFOwned<CFMutableDictionaryRef>* properties,
                                                CFAllocatorRef, IOOptionBits) {
  if (properties == nullptr) return kIOReturnBadArgument;
  *properties = nullptr;
  Encoder e = Request(Op::kGetProperties);
  e.U32(entry);
  Reply r;
  kern_return_t kr = Call(e, r);
  if (kr != KERN_SUCCESS) return kr;
  Decoder d = r.reader();
  Value v;
  // The kind must be checked here, because the cast below treats the converted object as a
  // dictionary without asking again.
  if (!d.Val(v) || !d.AtEnd() || v.kind != Value::Kind::kDict) return kIOReturnIPCError;
  // CFFromValue builds dictionaries with CFDictionaryCreateMutable, which is why the const can be
  // cast away below. release() and adopt() then pass on the one reference without an extra retain.
  CFOwned<CFTypeRef> dict = CFFromValue(v);
  if (!dict) return kIOReturnNoMemory;
  *properties = CFOwned<CFMutableDictionaryRef>::adopt(
      const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(dict.release())));
  return KERN_SUCCESS;
}

kern_return_t IORegistryEntrySetCFProperties(io_registry_entry_t entry, CFTypeRef properties) {
  Value v;
  // The conversion must succeed as a whole; one member of an unsupported type means that nothing
  // is sent.
  if (entry == 0 || !ValueFromCF(properties, v)) return kIOReturnBadArgument;
  Encoder e = Request(Op::kSetProperties);
  e.U32(entry);
  e.Val(v);
  // A property tree can grow to any size, so the encoded request is measured and refused here
  // before it is sent. Exactly kMaxFrame - 16 bytes still pass.
  if (e.bytes().size() > kernelwire::kMaxFrame - 16) return kIOReturnMessageTooLarge;
  Reply r;
  return Call(e, r);
}

kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                              io_iterator_t* iterator) {
  if (!IsServicePlane(plane)) {
    // IteratorRequest, which normally zeroes the result, is not reached on this path, so it is
    // done here if there is somewhere to write.
    if (iterator) *iterator = 0;
    return kIOReturnBadArgument;
  }
  return IteratorRequest(Op::kChildIterator, entry, 0, false, iterator);
}

kern_return_t IORegistryEntryCreateIterator(io_registry_entry_t entry, const io_name_t plane,
                                            IOOptionBits options, io_iterator_t* iterator) {
  if (!IsServicePlane(plane)) {
    if (iterator) *iterator = 0;
    return kIOReturnBadArgument;
  }
  // Unlike the child iterator, this request carries the caller's options.
  return IteratorRequest(Op::kCreateIterator, entry, options, true, iterator);
}

kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID) {
  if (entryID == nullptr) return kIOReturnBadArgument;
  Encoder e = Request(Op::kGetEntryID);
  e.U32(entry);
  return CallForNumber(e, entryID);
}

// ---------------------------------------------------- matching notifications

struct IONotificationPort {
  // What the callout needs to serve one cookie. The iterator is the same handle that
  // IOServiceAddMatchingNotification gave to its caller.
  struct Registration {
    IOServiceMatchingCallback callback;
    void* refCon;
    io_iterator_t iterator;
  };
  // The kernel's id for this port, sent when adding notifications and when destroying the port. 0
  // means there is nothing to destroy in the kernel.
  uint32_t kernelPort = 0;
  // Carries the cookies sent by the kernel; source watches it, and NotificationCallout reads it.
  Fd fd;
  CFOwned<CFRunLoopSourceRef> source;
  std::map<uint32_t, Registration> registrations;
  // Goes up with each request sent, even one that the kernel then refuses, so a refused cookie is
  // not handed out again by the next call.
  uint32_t nextCookie = 1;
  // A depth, not a flag: a callback may run the run loop itself and so enter the callout again for
  // the same port.
  int inCallout = 0;
  // Set when the port is destroyed from inside a callout; the outermost callout then frees it.
  bool destroyPending = false;
};

namespace {

// The order matters. The source goes first, so the run loop stops calling with a pointer that is
// about to be freed; then the kernel is told, while kernelPort can still be read; the delete comes
// last. The kernel's answer does not matter, since the port goes either way.
void DestroyNow(IONotificationPortRef port) {
  if (port->source) CFRunLoopSourceInvalidate(port->source);
  if (port->kernelPort != 0) {
    Encoder e = Request(Op::kNotifyPortDestroy);
    e.U32(port->kernelPort);
    Reply r;
    Call(e, r);
  }
  delete port;
}

// Runs on the run loop's thread whenever the port's descriptor is readable:
// each message names one armed notification whose iterator has news.
void NotificationCallout(int fd, void* info) {
  auto* port = static_cast<IONotificationPortRef>(info);
  ++port->inCallout;
  // At most 64 tries per wake-up, so a busy port cannot hold the run loop forever. Messages left
  // over keep the descriptor readable and bring the callout back. The second test stops delivery
  // once a callback has destroyed the port.
  for (int k = 0; k < 64 && !port->destroyPending; ++k) {
    uint32_t cookie = 0;
    ssize_t n = ::recv(fd, &cookie, sizeof cookie, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // nothing more for now
    if (n == 0) {
      // The kernel has gone: stop watching a descriptor that stays readable.
      CFRunLoopSourceInvalidate(port->source);
      break;
    }
    // A message that is not exactly one cookie long is dropped, and reading goes on.
    if (n != static_cast<ssize_t>(sizeof cookie)) continue;
    auto it = port->registrations.find(cookie);
    if (it == port->registrations.end()) continue;
    // Copied, so the call does not depend on the map, which the callback may change by adding
    // notifications to this port.
    IONotificationPort::Registration reg = it->second;
    reg.callback(reg.refCon, reg.iterator);
  }
  // Only the outermost callout may free the port, and nothing may touch it afterwards. If a nested
  // callout destroys it at depth 2, the inner one goes to 1 and leaves it alone; the outer one
  // stops its loop, reaches 0 and frees it.
  if (--port->inCallout == 0 && port->destroyPending) DestroyNow(port);
}

}  // namespace

IONotificationPortRef IONotificationPortCreate(mach_port_t) {
  Reply r;
  // The reply must bring exactly one descriptor, the receiving end for this port's cookies.
  if (Call(Request(Op::kNotifyPortCreate), r) != KERN_SUCCESS || r.fds.size() != 1) return nullptr;
  Decoder d = r.reader();
  uint32_t id = d.U32();
  if (!d.AtEnd()) return nullptr;
  // Created before the source, because the source keeps this pointer and hands it to
  // NotificationCallout as info.
  auto* port = new IONotificationPort;
  port->kernelPort = id;
  port->fd = std::move(r.fds[0]);
  port->source = CFRunLoopSourceCreateWithDescriptor(kCFAllocatorDefault, port->fd.get(), NotificationCallout, port);
  if (!port->source) {
    // Usable on a half-built port: it skips the missing source but still has the kernel drop its
    // side.
    DestroyNow(port);
    return nullptr;
  }
  return port;
}

void IONotificationPortDestroy(IONotificationPortRef notify) {
  if (notify == nullptr) return;
  if (notify->inCallout > 0) {
    // Destroyed from its own callback: finish once the callout returns.
    notify->destroyPending = true;
    // Invalidated at once, so the run loop starts no new callout for this port while the current
    // one finishes.
    if (notify->source) CFRunLoopSourceInvalidate(notify->source);
    return;
  }
  DestroyNow(notify);
}

// The source still belongs to the port: the caller gets a plain pointer without a new reference.
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify) {
  return notify ? notify->source.get() : nullptr;
}

kern_return_t IOServiceAddMatchingNotification(IONotificationPortRef notifyPort,
                                               const io_name_t notificationType,
                                               CFOwned<CFDictionaryRef> matching,
                                               IOServiceMatchingCallback callback, void* refCon,
                                               io_iterator_t* notification) {
  // Zeroed before the arguments are checked, so a refused call also leaves 0 there.
  if (notification) *notification = 0;
  std::string cls;
  if (notifyPort == nullptr || notificationType == nullptr || callback == nullptr || notification == nullptr ||
      !MatchingClass(matching, cls))
    return kIOReturnBadArgument;
  uint32_t cookie = notifyPort->nextCookie++;
  Encoder e = Request(Op::kAddNotification);
  e.U32(notifyPort->kernelPort);
  e.Str(std::string(notificationType, strnlen(notificationType, sizeof(io_name_t))));
  e.Str(cls);
  e.U32(cookie);
  io_iterator_t it = 0;
  if (kern_return_t kr = CallForHandle(e, &it); kr != KERN_SUCCESS) return kr;
  // Recorded after the kernel has accepted the request, so a refusal leaves no entry in the map.
  // The cookie is the key by which NotificationCallout finds it again.
  notifyPort->registrations[cookie] = {callback, refCon, it};
  *notification = it;
  return KERN_SUCCESS;
}

// -------------------------------------------------------------- user clients

kern_return_t IOServiceOpen(io_service_t service, task_port_t, uint32_t type, io_connect_t* connect) {
  if (connect == nullptr) return kIOReturnBadArgument;
  *connect = 0;
  Encoder e = Request(Op::kServiceOpen);
  e.U32(service);
  e.U32(type);
  return CallForHandle(e, connect);
}

kern_return_t IOServiceClose(io_connect_t connect) {
  if (connect == 0) return kIOReturnBadArgument;
  return SimpleCall(Op::kServiceClose, connect);
}

namespace {

// The common path of all the method calls. form tells the kernel which family called: 64 for the
// IOConnectCall functions, 32 for the older variadic ones. On entry the output counts are
// capacities; on success they become the amounts returned. On failure neither the counts nor the
// output buffers change.
kern_return_t CallMethod(io_connect_t connection, uint32_t selector, int form, const uint64_t* input,
                         uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt, uint64_t* output,
                         uint32_t* outputCnt, void* outputStruct, size_t* outputStructCnt) {
  if (connection == 0) return kIOReturnBadArgument;
  // A null count means the caller wants no output of that sort, so its capacity is 0.
  uint32_t outCap = outputCnt ? *outputCnt : 0;
  size_t structCap = outputStructCnt ? *outputStructCnt : 0;
  // Checks everything before encoding: counts within the limits, and a real pointer wherever a
  // count is above 0. A null pointer with a count of 0 is fine.
  if (inputCnt > kMaxScalars || outCap > kMaxScalars || inputStructCnt > kMaxStructure ||
      structCap > kMaxStructure || (inputCnt > 0 && input == nullptr) ||
      (inputStructCnt > 0 && inputStruct == nullptr) || (outCap > 0 && output == nullptr) ||
      (structCap > 0 && outputStruct == nullptr))
    return kIOReturnBadArgument;
  Encoder e = Request(Op::kCallMethod);
  e.U32(connection);
  e.U32(selector);
  e.U8(static_cast<uint8_t>(form));
  e.U32(inputCnt);
  for (uint32_t k = 0; k < inputCnt; ++k) e.U64(input[k]);
  e.Str(std::string_view(static_cast<const char*>(inputStruct), inputStructCnt));
  e.U32(outCap);
  e.U32(static_cast<uint32_t>(structCap));
  Reply r;
  kern_return_t kr = Call(e, r);
  // Without a reply there is nothing to decode. An error from the kernel itself does come with a
  // body, which is still checked below.
  if (IsTransportFailure(kr)) return kr;
  Decoder d = r.reader();
  uint32_t n = d.U32();
  // outCap is at most kMaxScalars, so this test also keeps the loop below inside scalars. With
  // room for 2, a reply announcing 3 is an error, not a shortened result.
  if (!d.ok() || n > outCap) return kIOReturnIPCError;
  // Held here until the whole reply has proved sound, so that a damaged one cannot leave the
  // caller's array half written.
  uint64_t scalars[kMaxScalars];
  for (uint32_t k = 0; k < n; ++k) scalars[k] = d.U64();
  std::string_view structOut = d.StrView(kMaxStructure);
  if (!d.AtEnd() || structOut.size() > structCap) return kIOReturnIPCError;
  // The kernel's error is returned only after the body has been checked, so a damaged reply
  // reports kIOReturnIPCError even if the call had failed anyway.
  if (kr != KERN_SUCCESS) return kr;
  for (uint32_t k = 0; k < n; ++k) output[k] = scalars[k];
  if (outputCnt) *outputCnt = n;
  if (!structOut.empty()) std::memcpy(outputStruct, structOut.data(), structOut.size());
  if (outputStructCnt) *outputStructCnt = structOut.size();
  return KERN_SUCCESS;
}

// The 32-bit forms carry each int as its 32-bit pattern: no sign extension.
uint64_t Widen(int v) { return static_cast<uint64_t>(static_cast<uint32_t>(v)); }

}  // namespace

kern_return_t IOConnectCallScalarMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                        uint32_t inputCnt, uint64_t* output, uint32_t* outputCnt) {
  return CallMethod(connection, selector, 64, input, inputCnt, nullptr, 0, output, outputCnt, nullptr, nullptr);
}

kern_return_t IOConnectCallMethod(io_connect_t connection, uint32_t selector, const uint64_t* input,
                                  uint32_t inputCnt, const void* inputStruct, size_t inputStructCnt,
                                  uint64_t* output, uint32_t* outputCnt, void* outputStruct,
                                  size_t* outputStructCnt) {
  return CallMethod(connection, selector, 64, input, inputCnt, inputStruct, inputStructCnt, output, outputCnt,
                    outputStruct, outputStructCnt);
}

// The variable arguments are the input ints, then one int pointer per output, in that order. The
// counts must match what is really passed, as va_arg cannot check it.
kern_return_t IOConnectMethodScalarIScalarO(io_connect_t connect, uint32_t index, IOItemCount scalarInputCount,
                                            IOItemCount scalarOutputCount, ...) {
  // Must come before the arguments are read, since in and outs have room for kMaxScalars entries.
  if (scalarInputCount > kMaxScalars || scalarOutputCount > kMaxScalars) return kIOReturnBadArgument;
  va_list ap;
  va_start(ap, scalarOutputCount);
  uint64_t in[kMaxScalars];
  int* outs[kMaxScalars];
  // Widen turns -1 into 0x00000000FFFFFFFF, not into sixty-four one bits.
  for (IOItemCount k = 0; k < scalarInputCount; ++k) in[k] = Widen(va_arg(ap, int));
  for (IOItemCount k = 0; k < scalarOutputCount; ++k) outs[k] = va_arg(ap, int*);
  va_end(ap);
  // All pointers are checked before the call, so the method does not run when a result would have
  // nowhere to go.
  for (IOItemCount k = 0; k < scalarOutputCount; ++k)
    if (outs[k] == nullptr) return kIOReturnBadArgument;
  uint64_t out[kMaxScalars] = {};
  uint32_t outCnt = scalarOutputCount;
  kern_return_t kr = CallMethod(connect, index, 32, in, scalarInputCount, nullptr, 0, out, &outCnt, nullptr, nullptr);
  if (kr != KERN_SUCCESS) return kr;
  // Keeps the low 32 bits, the reverse of Widen: 0xFFFFFFFF comes back as -1. If the kernel
  // returns fewer values than asked for, the remaining targets keep their contents.
  for (uint32_t k = 0; k < outCnt; ++k) *outs[k] = static_cast<int>(static_cast<uint32_t>(out[k]));
  return KERN_SUCCESS;
}

kern_return_t IOConnectMethodScalarIStructureI(io_connect_t connect, uint32_t index, IOItemCount scalarInputCount,
                                               IOByteCount structureSize, ...) {
  if (scalarInputCount > kMaxScalars) return kIOReturnBadArgument;
  va_list ap;
  va_start(ap, structureSize);
  uint64_t in[kMaxScalars];
  for (IOItemCount k = 0; k < scalarInputCount; ++k) in[k] = Widen(va_arg(ap, int));
  // The structure pointer follows the scalars, so it can be fetched only after exactly
  // scalarInputCount ints have been read.
  const void* structure = va_arg(ap, void*);
  va_end(ap);
  return CallMethod(connect, index, 32, in, scalarInputCount, structure, structureSize, nullptr, nullptr, nullptr,
                    nullptr);
}

kern_return_t IOConnectMethodScalarIStructureO(io_connect_t connect, uint32_t index, IOItemCount scalarInputCount,
                                               IOByteCount* structureSize, ...) {
  if (scalarInputCount > kMaxScalars || structureSize == nullptr) return kIOReturnBadArgument;
  va_list ap;
  va_start(ap, structureSize);
  uint64_t in[kMaxScalars];
  for (IOItemCount k = 0; k < scalarInputCount; ++k) in[k] = Widen(va_arg(ap, int));
  void* structure = va_arg(ap, void*);
  va_end(ap);
  // A separate size_t, because CallMethod takes a pointer to that type. It goes in as the buffer's
  // capacity and comes back as the bytes written; the caller's count is updated only on success.
  size_t size = *structureSize;
  kern_return_t kr =
      CallMethod(connect, index, 32, in, scalarInputCount, nullptr, 0, nullptr, nullptr, structure, &size);
  if (kr == KERN_SUCCESS) *structureSize = static_cast<IOByteCount>(size);
  return kr;
}

kern_return_t IOConnectSetNotificationPort(io_connect_t connect, uint32_t type, mach_port_t port,
                                           uintptr_t reference) {
  auto qp = FindQueuePort(port);
  // The sending end must still be here. Once a call has given it away, a second call with the same
  // port is refused.
  if (connect == 0 || !qp || !qp->send) return kIOReturnBadArgument;
  Encoder e = Request(Op::kSetNotificationPort);
  e.U32(connect);
  e.U32(type);
  e.U64(reference);
  // Borrowed for the call: qp keeps ownership and closes its end below only for the listed
  // results.
  int fd = qp->send.get();
  Reply r;
  kern_return_t kr = Call(e, r, &fd, 1);
  // Once the kernel holds the other end, ours goes, so a waiter sees the port
  // die with the connection. A device already gone drops it at once, which
  // ends a waiter at once. On other refusals the port stays usable.
  if (kr == KERN_SUCCESS || kr == kIOReturnNoDevice || kr == kIOReturnNotResponding) qp->send.Reset();
  return kr;
}

kern_return_t IOConnectMapMemory(io_connect_t connect, uint32_t memoryType, task_port_t,
                                 mach_vm_address_t* atAddress, mach_vm_size_t* ofSize, IOOptionBits) {
  if (connect == 0 || atAddress == nullptr || ofSize == nullptr) return kIOReturnBadArgument;
  Encoder e = Request(Op::kMapMemory);
  e.U32(connect);
  e.U32(memoryType);
  Reply r;
  kern_return_t kr = Call(e, r);
  if (kr != KERN_SUCCESS) return kr;
  Decoder d = r.reader();
  uint64_t size = d.U64();
  // The area must hold at least a queue header and at most 64 MiB (64 << 20 = 67108864 bytes), and
  // it comes with exactly one descriptor.
  if (!d.AtEnd() || r.fds.size() != 1 || size < DATA_QUEUE_MEMORY_HEADER_SIZE || size > (64u << 20))
    return kIOReturnIPCError;
  // The mapping outlives the descriptor, which goes away with the reply at the end of this
  // function.
  base::SharedMemoryMapping mapping = base::SharedMemoryMapping::Map(r.fds[0].get(), size);
  if (!mapping) return kIOReturnNoMemory;
  *atAddress = reinterpret_cast<mach_vm_address_t>(mapping.data());
  *ofSize = size;
  // The data queue calls look up a queue's address in this table to learn how far they may read,
  // so an address that is not registered is refused there.
  RegisterMapping(std::move(mapping));  // the table owns it until IOConnectUnmapMemory
  return KERN_SUCCESS;
}

// Accepts memory type 0 only. The kernel is told last, after the local mapping is gone, and its
// answer does not change the result.
kern_return_t IOConnectUnmapMemory(io_connect_t connect, uint32_t memoryType, task_port_t,
                                   mach_vm_address_t atAddress) {
  if (connect == 0 || memoryType != 0) return kIOReturnBadArgument;
  base::SharedMemoryMapping mapping;
  // Taken out of the table before unmapping, so queue calls that start later no longer find the
  // address and fail instead of reading unmapped memory.
  if (!UnregisterMapping(reinterpret_cast<void*>(atAddress), &mapping)) return kIOReturnBadArgument;
  if (mapping.Unmap() < 0) return kIOReturnError;
  // Tell the kernel; a connection or kernel that has gone already changes
  // nothing here, the memory is unmapped either way.
  Encoder e = Request(Op::kUnmapMemory);
  e.U32(connect);
  e.U32(memoryType);
  Reply r;
  Call(e, r);
  return KERN_SUCCESS;
}
