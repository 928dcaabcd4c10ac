// The toolkit's foundations: thrown error codes, Memory Manager block
// helpers, the non-copyable base and the raw system-handle holder.
//
// Failures inside the toolkit are thrown as bare integer codes, never as an
// exception class: an `int` for IOKit results, a `long` for Memory Manager
// errors (widened from 16 bits) and for the toolkit's own codes below. Only
// CV_USB_ReEnumerateDevice stops them.
//
// Threading: none of these keep shared state.
#pragma once

#include <Carbon/MacMemory.h>

namespace CV {

// A plug-in did not give the interface asked for.
inline constexpr long kErrInterfaceNotFound = 1023;
// An IOKit object wrapper was given the null object.
inline constexpr long kErrNullObject = 1044;

// Throws code as an int unless it is 0.
void ThrowIfErrorFunc(int code);
// Throws code as a long unless it is 0.
void ThrowIfErrorFunc(long code);
// Throws code as a long.
[[noreturn]] void ThrowErrorFunc(long code);

// Keeps a block locked for the locker's lifetime. A block that is locked
// already is left alone, so nested lockers leave it locked until the
// outermost ends and a locker never unlocks what somebody else locked.
class HandleLocker {
 public:
  explicit HandleLocker(Handle h);
  virtual ~HandleLocker();
  HandleLocker(const HandleLocker&) = delete;
  HandleLocker& operator=(const HandleLocker&) = delete;

 private:
  Handle fHandle;  // the block this locker locked, or null
};

// A new block of size bytes in the default heap, zero-filled when clear is
// true. Never null: throws the Memory Manager's error as a long.
Handle NewHandleInDefaultHeap(long size, bool clear);

using HandleAllocator = Handle (*)(long size, bool clear);
// The allocator that makes blocks like h.
HandleAllocator DeduceHandleAllocator(Handle h);

// A class derived from this can be neither copied nor assigned.
class NotCopyable {
 protected:
  NotCopyable() = default;
  ~NotCopyable() = default;

 public:
  NotCopyable(const NotCopyable&) = delete;
  NotCopyable& operator=(const NotCopyable&) = delete;
};

// Holds one raw system handle; the deriving class decides what happens to it.
template <typename T>
class SystemWrapper : public NotCopyable {
 public:
  explicit SystemWrapper(const T& object) : fObject(object) {}
  const T& GetSystemObject() const { return fObject; }

 protected:
  T fObject;
};

}  // namespace CV
