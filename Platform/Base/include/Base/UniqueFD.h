// A move-only owner of one file descriptor.
//
// Ownership: a UniqueFD owns the descriptor it holds and closes it exactly
// once, when it is destroyed, reset or closed. Moving hands the descriptor to
// the new holder and leaves the old one empty (-1); copying is not allowed,
// so no two holders ever own the same descriptor. get() lends the number for
// a call without giving up ownership; Release() gives it up to the caller,
// who then owns it (to close, or to hand to another owner such as fdopen).
//
// Close() is for code whose close is a step of its own with a result worth
// checking (a failing close there is an error). Everywhere else the holder
// closes silently, and it leaves errno as it found it, so a caller that gives
// up after a failed call can still report that call's errno.
//
// Threading: one holder belongs to one thread at a time; the descriptor it
// holds may of course be used from anywhere.
#pragma once

#include <utility>

namespace base {

class UniqueFD {
 public:
  UniqueFD() = default;
  // Takes ownership of fd (-1, or any negative value, holds nothing).
  explicit UniqueFD(int fd) noexcept : fFd(fd < 0 ? -1 : fd) {}
  UniqueFD(UniqueFD&& other) noexcept : fFd(other.Release()) {}
  UniqueFD& operator=(UniqueFD&& other) noexcept;
  UniqueFD(const UniqueFD&) = delete;
  UniqueFD& operator=(const UniqueFD&) = delete;
  ~UniqueFD() { Reset(); }

  // The descriptor, still owned here; -1 when empty.
  int get() const { return fFd; }
  explicit operator bool() const { return fFd >= 0; }

  // Gives the descriptor up to the caller without closing it; the holder is
  // empty afterwards.
  [[nodiscard]] int Release() { return std::exchange(fFd, -1); }
  // Closes the held descriptor (errno unchanged) and takes ownership of fd.
  void Reset(int fd = -1);
  // Closes the held descriptor now and returns close()'s result: 0, or -1
  // with errno set. The holder is empty afterwards either way (a descriptor
  // whose close failed is not open any more on Linux). 0 when empty.
  int Close();

 private:
  int fFd = -1;
};

}  // namespace base
