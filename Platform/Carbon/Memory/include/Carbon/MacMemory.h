// Carbon stand-in: Memory Manager relocatable blocks (handles).
//
// A Handle points to a master pointer, which points to the block's bytes.
// While a block is unlocked the Memory Manager may move it: every resize of an
// unlocked block here really does move it to fresh storage, so code that keeps
// a pointer into an unlocked block fails loudly (under ASan) instead of
// working by luck. A locked block never moves; it can shrink in place and grow
// only within the storage it already has, otherwise the resize fails with
// memFullErr, as a block that cannot move would on the platform.
//
// Every call sets the calling thread's MemError(): noErr on success, else the
// reason. Results are never thrown.
//
// Thread safety: a block is used from one thread at a time; MemError is per
// thread.
#pragma once

#include <MacTypes.h>

enum : OSErr {
  memAdrErr = -110,     // not a handle of this Memory Manager (or one already disposed)
  memSCErr = -116,      // a negative size
};

// The lock bit of the HGetState / HSetState flags.
enum : UInt8 {
  kHandleLockedMask = 0x80,
};

// The last error of a Memory Manager call on this thread.
OSErr MemError();

// A new unlocked block of byteCount bytes (contents undefined), or null with
// MemError memFullErr (out of memory) or memSCErr (negative size).
Handle NewHandle(Size byteCount);
// The same, zero-filled.
Handle NewHandleClear(Size byteCount);
// Disposes of the block and its master pointer; h is invalid afterwards.
// A null h sets nilHandleErr and does nothing else.
void DisposeHandle(Handle h);

// The logical size in bytes; 0 with MemError nilHandleErr for a null handle.
Size GetHandleSize(Handle h);
// Resizes the block, keeping the first min(old, new) bytes; bytes added are
// undefined. On failure the block is unchanged and MemError says why.
void SetHandleSize(Handle h, Size newSize);

void HLock(Handle h);
void HUnlock(Handle h);
// The block's flags: kHandleLockedMask while locked.
SInt8 HGetState(Handle h);
// Restores flags read with HGetState (only the lock bit is kept).
void HSetState(Handle h, SInt8 flags);

// Byte-string surgery on a block. Looks for the target at or after offset:
// the bytes ptr1[0..len1) when ptr1 is not null, else the len1 bytes at
// offset itself (a negative len1 means "to the end of the block"). When ptr2
// is null the target is only looked for; otherwise it is replaced with the
// len2 bytes at ptr2, so a len2 of 0 removes it and the block shrinks.
// Returns the offset just past the replacement (or of the found target when
// ptr2 is null), or a negative value: -1 when the target is not found or
// offset lies outside the block, the Memory Manager error when the resize
// fails (the block is then unchanged).
long Munger(Handle h, long offset, const void* ptr1, long len1, const void* ptr2, long len2);

#ifdef CARBON_MEMORY_TESTING
// Fault injection, compiled only into the CarbonMemoryTesting library that
// tests link. Operations are counted against the armed fault by kind; one
// fault is armed at a time. A resize to the same size counts as neither grow
// nor shrink and never fails.
namespace CarbonMemoryTesting {
enum class Operation {
  kAllocate,  // NewHandle, NewHandleClear
  kGrow,      // SetHandleSize or Munger making a block larger
  kShrink,    // SetHandleSize or Munger making a block smaller (never fails otherwise)
  kResize,    // kGrow or kShrink
  kAny,       // any of them
};
// Makes the nth next operation of the kind (1 = the very next one) fail with
// error, leaving the block untouched. Replaces an armed fault.
void FailNth(Operation kind, unsigned n, OSErr error = memFullErr);
// Disarms the armed fault.
void ClearFaults();
// Whether the armed fault has not fired yet.
bool FaultPending();
// Blocks made and not yet disposed, in all threads.
long LiveHandleCount();
}  // namespace CarbonMemoryTesting
#endif
