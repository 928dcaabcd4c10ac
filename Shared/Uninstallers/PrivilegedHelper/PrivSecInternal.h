// What the four parts of PrivSec (PrivSec.cpp: the client; PrivSecFraming,
// PrivSecPlacement, PrivSecToolRuntime) share and nobody else sees.
#pragma once

#include "PrivSec.h"

#include <CoreFoundation/CFNumber.h>

#include <sys/types.h>

#include <cstddef>

namespace privsec {

// Room for a file-system path taken from a URL or an FSRef.
inline constexpr size_t kPathSize = 1024;

// The installed tool after its self-repair: a regular file, set-user-ID,
// r-xr-xr-x, owned by root. Placement accepts exactly this mode, and the
// runtime's repair sets it.
inline constexpr mode_t kRepairedToolMode = 0104555;

// True when value is a number that reads as an int; *out receives it.
inline bool IsNumberWithIntValue(CFTypeRef value, int* out) {
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return false;
  int number = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &number)) return false;
  *out = number;
  return true;
}

// The URL's file-system path (resolved against its base) into a buffer of
// kPathSize bytes; false when there is none or it does not fit.
inline bool URLPath(CFURLRef url, char* path) {
  return url != nullptr &&
         CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), kPathSize);
}

// Waits for the helper tool's process (once more after ECHILD or EINTR);
// the wait's error.
int WaitForChild(pid_t pid, int* status);

// What the tool's exit status makes of the pending error, for the client
// and for the repair parent alike. logCheckpoints: the client also reports
// its last two check-points.
int ResultFromExitStatus(int error, int status, bool logCheckpoints);

}  // namespace privsec
