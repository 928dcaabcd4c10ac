// An owner of one open directory stream (opendir, fdopendir).
//
// Ownership: a UniqueDIR owns the stream, and with it the descriptor under
// it, and closes both exactly once with closedir when it is destroyed or
// reset; moving hands the stream over, copying is not allowed. get() lends
// the stream for readdir and dirfd. A descriptor handed to fdopendir belongs
// to the stream from then on: release it from its own holder first.
//
// A directory opened for reading loses nothing when closing fails, so the
// holder does not report closedir's result; it leaves errno as it found it.
//
// Threading: one holder belongs to one thread at a time, like the stream.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <memory>

namespace base {

struct DirectoryCloser {
  void operator()(DIR* directory) const noexcept {
    const int saved = errno;
    ::closedir(directory);
    errno = saved;
  }
};

using UniqueDIR = std::unique_ptr<DIR, DirectoryCloser>;

}  // namespace base
