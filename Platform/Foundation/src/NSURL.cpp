// NSURL: a string that is a URI reference by RFC 3986.
#include <Foundation/NSURL.h>

#include <cctype>
#include <cstring>

namespace {

bool IsURICharacter(unsigned char c) {
  if (std::isalnum(c)) return true;
  // strchr also finds the terminating zero of its list, so a NUL byte would pass without the
  // second test.
  return std::strchr("-._~:/?#[]@!$&'()*+,;=%", c) != nullptr && c != '\0';
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::shared_ptr<NSURL> NSURL::URLWithString(const NSString& string) {
  if (string.isNil() || string.length() == 0) return nullptr;
  const std::string text = string.UTF8String();
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!IsURICharacter(c)) return nullptr;
    // An escape needs two hex digits. In "a%4" the % is at 1 and 1 + 2 reaches the size 3, so it
    // is refused; the size test runs first and keeps the digit reads inside the text.
    if (c == '%' && (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))) return nullptr;
  }
  // A scheme, when there is one, is a letter followed by letters, digits, + - .
  const size_t colon = text.find(':');
  const size_t firstDelimiter = text.find_first_of("/?#");
  // A colon ends a scheme only when no / ? or # comes before it: "a/b:c" has its slash at 1 and
  // its colon at 3, so it passes as a relative reference.
  if (colon != std::string::npos && (firstDelimiter == std::string::npos || colon < firstDelimiter)) {
    if (colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return nullptr;
    for (size_t i = 1; i < colon; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return nullptr;
    }
  }
  return std::make_shared<NSURL>(string);
}

NSString NSURL::scheme() const {
  const std::string text = fString.UTF8String();
  const size_t colon = text.find(':');
  const size_t firstDelimiter = text.find_first_of("/?#");
  if (colon == std::string::npos || colon == 0 ||
      (firstDelimiter != std::string::npos && firstDelimiter < colon)) {
    return NSString();
  }
  return NSString(text.substr(0, colon));
}
