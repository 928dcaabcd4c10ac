#include "EventLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace orletsim {
namespace {

bool gLogging = true;
std::string gPrefix = "orletsim: ";
std::string gPendingLog;
std::vector<size_t> gPendingEnds;  // end of each line in gPendingLog

}  // namespace

void SetKernelLogging(bool on) { gLogging = on; }
void SetKernelLogName(const char* program) { gPrefix = std::string(program) + ": "; }
bool KernelLogging() { return gLogging; }

void Log(const char* fmt, ...) {
  if (!gLogging) return;
  // A line's text is at most 1023 bytes, as it always was.
  constexpr size_t kMaxText = 1023;
  const size_t start = gPendingLog.size();
  gPendingLog.resize(start + gPrefix.size() + kMaxText + 1);
  char* at = gPendingLog.data() + start;
  std::memcpy(at, gPrefix.data(), gPrefix.size());
  at += gPrefix.size();
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(at, kMaxText + 1, fmt, ap);
  va_end(ap);
  size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), kMaxText);
  at[len] = '\n';
  gPendingLog.resize(start + gPrefix.size() + len + 1);
  gPendingEnds.push_back(gPendingLog.size());
}

void FlushKernelLog() {
  size_t begin = 0;
  for (size_t end : gPendingEnds) {
    const char* p = gPendingLog.data() + begin;
    size_t left = end - begin;
    while (left > 0) {
      ssize_t w = ::write(STDERR_FILENO, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;  // a log that cannot be written loses the line, as stdio would
      p += w;
      left -= static_cast<size_t>(w);
    }
    begin = end;
  }
  gPendingLog.clear();
  gPendingEnds.clear();
}

}  // namespace orletsim
