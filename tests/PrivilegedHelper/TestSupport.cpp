/*
 * Builds the fixtures the helper-tool tests share: in-memory files holding given bytes, and
 * dictionaries padded to an exact XML length. A setup step that goes wrong aborts the process, so
 * callers get no error to check. Linking this in also ignores SIGPIPE during static
 * initialisation.
 */
#include "TestSupport.h"

#include <CoreFoundation/CFPropertyList.h>

#include <sys/mman.h>

#include <filesystem>

// The offset is left at the end of the content, so a reader must rewind or use pread.
int MakeContentDescriptor(const std::string& content) {
  const int fd = memfd_create("privsec-test", MFD_CLOEXEC);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) std::abort();
  return fd;
}

std::string XmlOf(CFDictionaryRef dictionary) {
  CFOwned<CFDataRef> data = CFPropertyListCreateXMLData(nullptr, dictionary);
  if (!data) std::abort();
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<size_t>(CFDataGetLength(data)));
}

CFOwned<CFDictionaryRef> DictionaryWithXmlSize(size_t size) {
  CFOwned<CFMutableDictionaryRef> dictionary = NewDictionary();
  CFOwned<CFStringRef> empty = CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
  CFDictionarySetValue(dictionary, CFSTR("Log"), empty);
  const size_t base = XmlOf(dictionary).size();
  if (size < base) std::abort();
  // An 'x' needs no XML escaping and takes one byte, so with a base of 300 and a size of 1000, 700
  // of them land on 1000.
  std::string padding(size - base, 'x');
  CFOwned<CFStringRef> text = CFStringCreateWithCString(nullptr, padding.c_str(), kCFStringEncodingUTF8);
  CFDictionarySetValue(dictionary, CFSTR("Log"), text);
  if (XmlOf(dictionary).size() != size) std::abort();
  return dictionary;
}

namespace {
// Every test process writes to sockets whose peer may be gone.
const int kSigpipeIgnored = PosixIgnoreSIGPIPE();
}  // namespace
