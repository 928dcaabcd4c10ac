// Bytes from a socket into the framed-dictionary reader and, with
// descriptor messages after them, into the descriptor-translating reader.
// The first input byte picks the reader and how many descriptor messages
// follow the rest of the bytes. Whatever arrives, no descriptor may leak.

#include "PrivSec.h"
#include "Posix.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

int CountOpenDescriptors() {
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) std::abort();
  int count = 0;
  while (struct dirent* entry = readdir(directory))
    if (entry->d_name[0] != '.') ++count;
  closedir(directory);
  return count;
}

const int kIgnored = PosixIgnoreSIGPIPE();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)kIgnored;
  if (size < 1 || size > 65536) return 0;
  const bool translating = (data[0] & 0x80) != 0;
  const int descriptorMessages = data[0] & 0x03;
  const int before = CountOpenDescriptors();

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  int buffer = 1 << 20;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (size > 1 && PosixWrite(pair[1], data + 1, size - 1, nullptr) != 0) std::abort();
  for (int i = 0; i < descriptorMessages; ++i) {
    const int fd = memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0 || PosixWriteDescriptor(pair[1], fd) != 0) std::abort();
    close(fd);
  }
  close(pair[1]);

  CFOwned<CFDictionaryRef> dictionary;
  const int error = translating ? CopyDictionaryTranslatingDescriptors(pair[0], &dictionary)
                                : CopyDictionaryFromDescriptor(pair[0], &dictionary);
  if ((error == 0) != static_cast<bool>(dictionary)) std::abort();
  if (dictionary && translating) {
    CFTypeRef descriptors = CFDictionaryGetValue(dictionary, kPrivSecFDs);
    if (descriptors != nullptr) PrivSecCloseDescriptorArray(static_cast<CFArrayRef>(descriptors));
  }
  close(pair[0]);  // descriptors still in flight go with the socket
  if (CountOpenDescriptors() != before) {
    std::fprintf(stderr, "descriptor leak: %d before, %d after\n", before, CountOpenDescriptors());
    std::abort();
  }
  return 0;
}
