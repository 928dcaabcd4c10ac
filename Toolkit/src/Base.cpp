/*
 * Turns error codes into C++ exceptions and manages Memory Manager handles on top of them. The
 * exception is the bare code, int or long by overload, so a handler must name the matching type.
 */
#include <CV/Base.h>

namespace CV {

void ThrowIfErrorFunc(int code) {
  if (code != 0) throw code;
}

void ThrowIfErrorFunc(long code) {
  if (code != 0) throw code;
}

void ThrowErrorFunc(long code) { throw code; }

// Locks only a handle that is not yet locked. With two nested lockers, the inner one leaves
// fHandle null, so the lock lasts until the outer one ends.
HandleLocker::HandleLocker(Handle h) : fHandle(nullptr) {
  if ((static_cast<UInt8>(HGetState(h)) & kHandleLockedMask) != 0) return;
  HLock(h);
  fHandle = h;
}

HandleLocker::~HandleLocker() {
  if (fHandle != nullptr) HUnlock(fHandle);
}

Handle NewHandleInDefaultHeap(long size, bool clear) {
  Handle h = clear ? NewHandleClear(size) : NewHandle(size);
  // ThrowErrorFunc throws even for code 0, so a null handle is never returned.
  if (h == nullptr) ThrowErrorFunc(static_cast<long>(MemError()));
  return h;
}

HandleAllocator DeduceHandleAllocator(Handle) { return &NewHandleInDefaultHeap; }

}  // namespace CV
