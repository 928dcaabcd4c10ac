// Helpers shared by the helper-tool tests.
#pragma once

#include "PrivSec.h"
#include "Posix.h"
#include "EnvGuard.h"
#include "TempDir.h"

#include <CoreFoundation/CFNumber.h>

#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

// A connected UNIX stream socket pair that closes what it still holds.
struct SocketPair {
  int fds[2] = {-1, -1};
  SocketPair() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  int reader() const { return fds[0]; }
  int writer() const { return fds[1]; }
  void closeWriter() {
    close(fds[1]);
    fds[1] = -1;
  }
};

inline CFOwned<CFMutableDictionaryRef> NewDictionary() {
  return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

inline CFOwned<CFNumberRef> NewInt(int value) { return CFNumberCreate(nullptr, kCFNumberIntType, &value); }

inline CFOwned<CFArrayRef> NewIntArray(std::initializer_list<int> values) {
  CFOwned<CFMutableArrayRef> array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (int value : values) {
    CFOwned<CFNumberRef> number = NewInt(value);
    CFArrayAppendValue(array, number);
  }
  return array;
}

inline int IntAt(CFArrayRef array, CFIndex index) {
  int value = -1;
  CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(array, index)), kCFNumberIntType, &value);
  return value;
}

// Writes a frame header and text exactly as given, whatever they say.
inline void WriteRawFrame(int fd, int32_t length, const std::string& text) {
  std::string bytes(reinterpret_cast<const char*>(&length), 4);
  bytes += text;
  if (PosixWrite(fd, bytes.data(), bytes.size(), nullptr) != 0) std::abort();
}

inline std::set<int> OpenDescriptors() {
  std::set<int> open;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) std::abort();
  const int own = dirfd(directory);
  while (struct dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) open.insert(fd);
  }
  closedir(directory);
  return open;
}

inline std::string ReadAllFrom(int fd) {
  std::string out;
  char buffer[256];
  ssize_t n;
  if (lseek(fd, 0, SEEK_SET) < 0) return out;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// A file with the given contents, unlinked at once, as an open descriptor.
int MakeContentDescriptor(const std::string& content);

// The XML property-list text of a dictionary.
std::string XmlOf(CFDictionaryRef dictionary);
// A dictionary whose XML text is exactly `size` bytes long.
CFOwned<CFDictionaryRef> DictionaryWithXmlSize(size_t size);

using orlettest::TempDir;
