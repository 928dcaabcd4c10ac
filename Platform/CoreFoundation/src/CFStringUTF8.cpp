/*
 * Turns a CFString into UTF-8 bytes, or nullopt for null, another CF type or failed conversion,
 * borrowing the string's own buffer when CoreFoundation offers one and otherwise converting into a
 * worst-case one.
 */
#include <CoreFoundation/CFStringUTF8.h>

#include <cstring>

namespace cf {

std::optional<std::string> UTF8Text(CFStringRef string) {
  if (string == nullptr || CFGetTypeID(string) != CFStringGetTypeID()) return std::nullopt;
  if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) return std::string(direct);
  // The extra byte holds the terminating NUL that CFStringGetCString writes; strlen below cuts off
  // the unused tail.
  const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(string), kCFStringEncodingUTF8) + 1;
  std::string buffer(static_cast<size_t>(size), '\0');
  if (!CFStringGetCString(string, buffer.data(), size, kCFStringEncodingUTF8)) return std::nullopt;
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

}  // namespace cf
