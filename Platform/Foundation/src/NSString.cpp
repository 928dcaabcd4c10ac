// NSString over CFString: every operation goes through the Core Foundation
// stand-in, so both sides agree on the text.
#include <Foundation/NSData.h>
#include <Foundation/NSString.h>

#include <CoreFoundation/CFStringUTF8.h>

#include <cstring>

namespace {

// When cf::UTF8Text yields no value the result is empty text, so a caller that must tell that case
// from a really empty string has to check before it converts.
std::string ToUTF8(CFStringRef string) { return cf::UTF8Text(string).value_or(std::string()); }

CFOwned<CFStringRef> FromUTF8(const char* bytes, size_t size) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes),
                                 static_cast<CFIndex>(size), kCFStringEncodingUTF8, false);
}

}  // namespace

NSString::NSString(const char* utf8) {
  // A null pointer leaves fString as default constructed, while "" still goes through FromUTF8
  // with size 0.
  if (utf8 != nullptr) fString = FromUTF8(utf8, std::strlen(utf8));
}

NSString::NSString(std::string_view utf8) : fString(FromUTF8(utf8.data(), utf8.size())) {}

NSString::NSString(CFStringRef string) : fString(CFOwned<CFStringRef>::retain(string)) {}

NSString NSString::stringWithFormat(NSString format, ...) {
  va_list arguments;
  va_start(arguments, format);
  NSString result = stringWithFormatArguments(std::move(format), arguments);
  // The list is ended only after the result is built, since the call above reads its arguments
  // from it.
  va_end(arguments);
  return result;
}

NSString NSString::stringWithFormatArguments(NSString format, va_list arguments) {
  if (format.isNil()) return NSString();
  return NSString(
      CFStringCreateWithFormatAndArguments(kCFAllocatorDefault, nullptr, format.CFString(), arguments));
}

NSString NSString::stringWithData(const NSData& data, NSStringEncoding encoding) {
  const CFStringEncoding cf =
      encoding == NSASCIIStringEncoding ? kCFStringEncodingASCII : kCFStringEncodingUTF8;
  // The choice above maps every encoding but ASCII to UTF-8, so this test must come before cf is
  // used: any third encoding gives nil instead of being read as UTF-8.
  if (encoding != NSASCIIStringEncoding && encoding != NSUTF8StringEncoding) return NSString();
  return NSString(CFStringCreateWithBytes(kCFAllocatorDefault, data.bytes(),
                                          static_cast<CFIndex>(data.length()), cf, false));
}

std::string NSString::UTF8String() const { return ToUTF8(fString.get()); }

NSUInteger NSString::length() const {
  // Core Foundation counts UTF-16 units, not bytes: "é" as one code point has length 1 but takes 2
  // bytes in UTF8String.
  return fString ? static_cast<NSUInteger>(CFStringGetLength(fString.get())) : 0;
}

bool NSString::isEqualToString(const NSString& other) const { return *this == other; }

NSString NSString::stringByAppendingString(const NSString& tail) const {
  return NSString(UTF8String() + tail.UTF8String());
}

bool operator==(const NSString& a, const NSString& b) {
  // Two nil strings are equal, but nil and "" are not. CFStringCompare is reached only when both
  // sides hold a string.
  if (a.isNil() || b.isNil()) return a.isNil() && b.isNil();
  return CFStringCompare(a.CFString(), b.CFString(), 0) == kCFCompareEqualTo;
}

std::strong_ordering operator<=>(const NSString& a, const NSString& b) {
  // Nil sorts before every string: for nil and "x" this compares false with true, which gives
  // less, and two nils give equal.
  if (a.isNil() || b.isNil()) return !a.isNil() <=> !b.isNil();
  // The order is by UTF-8 bytes with no locale, so "Z" (0x5A) comes before "a" (0x61).
  return a.UTF8String() <=> b.UTF8String();
}
