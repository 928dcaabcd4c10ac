// Foundation stand-in: strings, bridged to Core Foundation strings.
//
// NSString is a value-like handle over an immutable CFString: copying it
// shares the one CF object (its reference count counts the copies), and a
// default-made or null NSString is nil. CFString() borrows the bridged
// CFStringRef; NSString(CFStringRef) retains one, so an NSString and a
// CFStringRef pass for each other as toll-free bridged objects do.
// Lengths count UTF-16 code units, as CFStringGetLength does.
#pragma once

#include <CoreFoundation/CFString.h>
#include <Foundation/NSObjCRuntime.h>

#include <compare>
#include <cstdarg>
#include <string>
#include <string_view>

class NSData;

typedef NSUInteger NSStringEncoding;
enum : NSStringEncoding {
  NSASCIIStringEncoding = 1,
  NSUTF8StringEncoding = 4,
};

class NSString {
 public:
  NSString() = default;
  NSString(std::nullptr_t) {}
  // UTF-8 text; invalid UTF-8 gives nil.
  NSString(const char* utf8);
  NSString(std::string_view utf8);
  NSString(const std::string& utf8) : NSString(std::string_view(utf8)) {}
  // Bridging: retains the CF string (null gives nil).
  explicit NSString(CFStringRef string);
  explicit NSString(CFOwned<CFStringRef> string) : fString(std::move(string)) {}

  static NSString stringWithUTF8String(const char* utf8) { return NSString(utf8); }
  // printf-style; "%@" takes a CFTypeRef (pass an NSString as .CFString()).
  // Nil for a nil format.
  static NSString stringWithFormat(NSString format, ...);
  // initWithFormat:arguments:.
  static NSString stringWithFormatArguments(NSString format, va_list arguments);
  // initWithData:encoding: (UTF-8 or ASCII); nil when the bytes are not valid text.
  static NSString stringWithData(const NSData& data, NSStringEncoding encoding);

  bool isNil() const { return !fString; }
  explicit operator bool() const { return static_cast<bool>(fString); }

  // The bridged CF string, borrowed; null for nil.
  CFStringRef CFString() const { return fString.get(); }
  // The text as UTF-8; empty for nil.
  std::string UTF8String() const;
  NSUInteger length() const;
  bool isEqualToString(const NSString& other) const;
  NSString stringByAppendingString(const NSString& tail) const;

  // Equal text (nil equals only nil); ordered by UTF-8 bytes, for maps.
  friend bool operator==(const NSString& a, const NSString& b);
  friend std::strong_ordering operator<=>(const NSString& a, const NSString& b);

 private:
  CFOwned<CFStringRef> fString;
};
