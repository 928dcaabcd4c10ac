#include <Base/FileIO.h>

#include <unistd.h>

#include <cerrno>

namespace base {
namespace {

// The one read loop; Sink appends a chunk. With stopAtLimit the reads ask
// for no more than the limit leaves; without it, one byte past the limit
// is the sign of a source that is too large.
template <typename Sink>
int ReadLoop(int fd, size_t maxBytes, bool stopAtLimit, Sink append) {
  char buffer[65536];
  size_t total = 0;
  for (;;) {
    size_t want = sizeof buffer;
    if (stopAtLimit) {
      if (total == maxBytes) return 0;
      if (maxBytes - total < want) want = maxBytes - total;
    }
    const ssize_t got = read(fd, buffer, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return 0;
    const size_t count = static_cast<size_t>(got);
    if (!stopAtLimit && count > maxBytes - total) {
      append(buffer, maxBytes - total);
      errno = EFBIG;
      return EFBIG;
    }
    append(buffer, count);
    total += count;
  }
}

}  // namespace

int ReadToEnd(int fd, std::string* out, size_t maxBytes) {
  return ReadLoop(fd, maxBytes, false, [out](const char* bytes, size_t count) { out->append(bytes, count); });
}

int ReadToEnd(int fd, std::vector<std::uint8_t>* out, size_t maxBytes) {
  return ReadLoop(fd, maxBytes, false, [out](const char* bytes, size_t count) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(bytes);
    out->insert(out->end(), first, first + count);
  });
}

int ReadAtMost(int fd, std::string* out, size_t maxBytes) {
  return ReadLoop(fd, maxBytes, true, [out](const char* bytes, size_t count) { out->append(bytes, count); });
}

int WriteAll(int fd, const void* bytes, size_t size) {
  const auto* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t put = write(fd, next, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) {
      errno = EIO;
      return EIO;
    }
    next += put;
    size -= static_cast<size_t>(put);
  }
  return 0;
}

}  // namespace base
