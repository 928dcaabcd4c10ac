// Reading a descriptor to its end and writing a whole buffer, the loops every
// caller would otherwise write again: a signal that interrupts a call
// (EINTR) repeats it, a short read or write goes on where it stopped, and a
// reader says how much it is willing to take, so that a pipe or device that
// never ends (/dev/zero) cannot make it hold without bound.
//
// Each returns 0 or the error number of the call that failed (errno holds
// it as well).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace base {

// No limit on what a reader takes (for descriptors the caller trusts).
inline constexpr size_t kNoReadLimit = static_cast<size_t>(-1);

// Appends everything up to end of file to *out. More than maxBytes in all
// (what *out held before does not count) fails with EFBIG once one byte
// more has arrived; *out then holds what was read, as after a read error.
int ReadToEnd(int fd, std::string* out, size_t maxBytes = kNoReadLimit);
int ReadToEnd(int fd, std::vector<std::uint8_t>* out, size_t maxBytes = kNoReadLimit);

// Appends at most maxBytes to *out and stops there, without an error: for a
// caller that looks only at a file's beginning.
int ReadAtMost(int fd, std::string* out, size_t maxBytes);

// Writes all size bytes. A write that takes nothing is EIO; a peer that has
// gone is EPIPE (SIGPIPE is the caller's to ignore).
int WriteAll(int fd, const void* bytes, size_t size);

}  // namespace base
