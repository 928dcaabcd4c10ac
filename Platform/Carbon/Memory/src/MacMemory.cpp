// Memory Manager stand-in: relocatable blocks on the C heap.
#include <Carbon/MacMemory.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr UInt32 kBlockMagic = 0x484E444Cu;  // 'HNDL'
constexpr UInt32 kDeadMagic = 0x44454144u;   // 'DEAD'

// The master pointer must come first: a Handle is the address of this
// record's fMaster field, so the record is found again from the handle.
struct Block {
  Ptr fMaster;
  Size fSize;
  Size fCapacity;
  UInt8 fState;
  UInt32 fMagic;
};
static_assert(offsetof(Block, fMaster) == 0);

thread_local OSErr tMemError = noErr;

OSErr Set(OSErr err) {
  tMemError = err;
  return err;
}

std::atomic<long> gLiveHandles{0};

#ifdef CARBON_MEMORY_TESTING
std::mutex gFaultMutex;
bool gFaultArmed = false;
CarbonMemoryTesting::Operation gFaultKind = CarbonMemoryTesting::Operation::kAny;
unsigned gFaultCountdown = 0;
OSErr gFaultError = memFullErr;
#endif

enum class Kind { kAllocate, kGrow, kShrink };

// Counts one operation of the kind against the armed fault; the error to
// fail with when it fires, else noErr.
OSErr InjectedFault([[maybe_unused]] Kind kind) {
#ifdef CARBON_MEMORY_TESTING
  using CarbonMemoryTesting::Operation;
  std::lock_guard<std::mutex> lock(gFaultMutex);
  if (!gFaultArmed) return noErr;
  bool matches = false;
  switch (gFaultKind) {
    case Operation::kAllocate: matches = kind == Kind::kAllocate; break;
    case Operation::kGrow: matches = kind == Kind::kGrow; break;
    case Operation::kShrink: matches = kind == Kind::kShrink; break;
    case Operation::kResize: matches = kind != Kind::kAllocate; break;
    case Operation::kAny: matches = true; break;
  }
  if (!matches) return noErr;
  if (--gFaultCountdown != 0) return noErr;
  gFaultArmed = false;
  return gFaultError;
#else
  return noErr;
#endif
}

Block* BlockOf(Handle h) {
  if (h == nullptr) {
    Set(nilHandleErr);
    return nullptr;
  }
  Block* b = reinterpret_cast<Block*>(h);
  if (b->fMagic != kBlockMagic) {
    Set(memAdrErr);
    return nullptr;
  }
  return b;
}

// Storage for at least size bytes; a zero-sized block still has a master
// pointer that is not null.
Ptr AllocateBytes(Size size) { return static_cast<Ptr>(std::malloc(size > 0 ? size : 1)); }

Handle Make(Size byteCount, bool clear) {
  if (byteCount < 0) {
    Set(memSCErr);
    return nullptr;
  }
  if (OSErr err = InjectedFault(Kind::kAllocate); err != noErr) {
    Set(err);
    return nullptr;
  }
  Block* b = new (std::nothrow) Block{nullptr, byteCount, byteCount, 0, kBlockMagic};
  if (b == nullptr) {
    Set(memFullErr);
    return nullptr;
  }
  b->fMaster = AllocateBytes(byteCount);
  if (b->fMaster == nullptr) {
    delete b;
    Set(memFullErr);
    return nullptr;
  }
  if (clear && byteCount > 0) std::memset(b->fMaster, 0, static_cast<size_t>(byteCount));
  gLiveHandles.fetch_add(1, std::memory_order_relaxed);
  Set(noErr);
  return &b->fMaster;
}

// Resizes b to newSize, keeping the first min(old, new) bytes. An unlocked
// block always moves to fresh storage; a locked one stays where it is.
OSErr Resize(Block* b, Size newSize) {
  if (newSize < 0) return Set(memSCErr);
  if (newSize == b->fSize) return Set(noErr);
  if (OSErr err = InjectedFault(newSize > b->fSize ? Kind::kGrow : Kind::kShrink); err != noErr)
    return Set(err);
  if ((b->fState & kHandleLockedMask) != 0) {
    if (newSize > b->fCapacity) return Set(memFullErr);
    b->fSize = newSize;
    return Set(noErr);
  }
  Ptr fresh = AllocateBytes(newSize);
  if (fresh == nullptr) return Set(memFullErr);
  const Size kept = newSize < b->fSize ? newSize : b->fSize;
  if (kept > 0) std::memcpy(fresh, b->fMaster, static_cast<size_t>(kept));
  std::free(b->fMaster);
  b->fMaster = fresh;
  b->fSize = newSize;
  b->fCapacity = newSize;
  return Set(noErr);
}

}  // namespace

OSErr MemError() { return tMemError; }

Handle NewHandle(Size byteCount) { return Make(byteCount, false); }

Handle NewHandleClear(Size byteCount) { return Make(byteCount, true); }

void DisposeHandle(Handle h) {
  Block* b = BlockOf(h);
  if (b == nullptr) return;
  std::free(b->fMaster);
  b->fMaster = nullptr;
  b->fMagic = kDeadMagic;
  delete b;
  gLiveHandles.fetch_sub(1, std::memory_order_relaxed);
  Set(noErr);
}

Size GetHandleSize(Handle h) {
  Block* b = BlockOf(h);
  if (b == nullptr) return 0;
  Set(noErr);
  return b->fSize;
}

void SetHandleSize(Handle h, Size newSize) {
  if (Block* b = BlockOf(h)) Resize(b, newSize);
}

void HLock(Handle h) {
  if (Block* b = BlockOf(h)) {
    b->fState |= kHandleLockedMask;
    Set(noErr);
  }
}

void HUnlock(Handle h) {
  if (Block* b = BlockOf(h)) {
    b->fState &= static_cast<UInt8>(~kHandleLockedMask);
    Set(noErr);
  }
}

SInt8 HGetState(Handle h) {
  Block* b = BlockOf(h);
  if (b == nullptr) return 0;
  Set(noErr);
  return static_cast<SInt8>(b->fState);
}

void HSetState(Handle h, SInt8 flags) {
  if (Block* b = BlockOf(h)) {
    b->fState = static_cast<UInt8>(flags) & kHandleLockedMask;
    Set(noErr);
  }
}

long Munger(Handle h, long offset, const void* ptr1, long len1, const void* ptr2, long len2) {
  Block* b = BlockOf(h);
  if (b == nullptr) return tMemError;
  Set(noErr);
  const Size size = b->fSize;
  if (offset < 0 || offset > size || len2 < 0) return -1;

  // Find the target: [at, at + length).
  long at = offset;
  long length = 0;
  if (ptr1 == nullptr) {
    length = (len1 < 0 || len1 > size - offset) ? size - offset : len1;
  } else {
    if (len1 < 0) return -1;
    length = len1;
    bool found = false;
    for (; at + length <= size; ++at) {
      if (length == 0 || std::memcmp(b->fMaster + at, ptr1, static_cast<size_t>(length)) == 0) {
        found = true;
        break;
      }
    }
    if (!found) return -1;
  }
  if (ptr2 == nullptr) return at;

  const Size tail = size - (at + length);
  const Size newSize = size - length + len2;
  if (newSize > size) {
    // Grow first, then open the gap.
    if (OSErr err = Resize(b, newSize); err != noErr) return err;
    std::memmove(b->fMaster + at + len2, b->fMaster + at + length, static_cast<size_t>(tail));
  } else if (newSize < size) {
    // The resize is allowed (or refused) before any byte moves, so a failure
    // leaves the block unchanged.
    if (OSErr err = InjectedFault(Kind::kShrink); err != noErr) return Set(err);
    std::memmove(b->fMaster + at + len2, b->fMaster + at + length, static_cast<size_t>(tail));
    if ((b->fState & kHandleLockedMask) != 0) {
      b->fSize = newSize;
    } else {
      Ptr fresh = AllocateBytes(newSize);
      if (fresh == nullptr) {
        // No fresh storage: shrinking in place is just as good.
        b->fSize = newSize;
      } else {
        if (newSize > 0) std::memcpy(fresh, b->fMaster, static_cast<size_t>(newSize));
        std::free(b->fMaster);
        b->fMaster = fresh;
        b->fSize = newSize;
        b->fCapacity = newSize;
      }
    }
  }
  if (len2 > 0) std::memcpy(b->fMaster + at, ptr2, static_cast<size_t>(len2));
  Set(noErr);
  return at + len2;
}

#ifdef CARBON_MEMORY_TESTING
namespace CarbonMemoryTesting {

void FailNth(Operation kind, unsigned n, OSErr error) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gFaultArmed = n > 0;
  gFaultKind = kind;
  gFaultCountdown = n;
  gFaultError = error;
}

void ClearFaults() {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gFaultArmed = false;
}

bool FaultPending() {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  return gFaultArmed;
}

long LiveHandleCount() { return gLiveHandles.load(std::memory_order_relaxed); }

}  // namespace CarbonMemoryTesting
#endif
