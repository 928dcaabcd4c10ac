#include "DriverVersionText.h"

#include <string>

bool IsVersionShapedText(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionTextLength) return false;
  if (text.front() < '0' || text.front() > '9' || text.back() == ' ') return false;
  char previous = 0;
  for (char c : text) {
    const bool word = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                      c == '.' || c == '-' || c == '+' || c == '_' || c == '~' || c == '(' || c == ')';
    if (!word && !(c == ' ' && previous != ' ')) return false;
    previous = c;
  }
  return true;
}

bool IsShowableVersion(CFTypeRef value) {
  if (value == nullptr) return false;
  CFOwned<CFStringRef> description = CFCopyDescription(value);
  if (!description) return false;
  // Anything beyond ASCII fails the shape anyway; the buffer bounds the copy.
  char text[kMaxVersionTextLength + 2] = {};
  if (!CFStringGetCString(description.get(), text, sizeof text, kCFStringEncodingASCII)) return false;
  const std::string_view shown(text);
  // A NUL inside the text would end the C string early and hide the rest.
  return static_cast<CFIndex>(shown.size()) == CFStringGetLength(description.get()) && IsVersionShapedText(shown);
}
