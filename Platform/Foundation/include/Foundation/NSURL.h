// Foundation stand-in: web addresses.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <memory>

class NSURL : public NSObject {
 public:
  // Null for a nil or empty string or one that is not a URL by RFC 3986:
  // characters outside its set (a space, a quote, a control character...),
  // a malformed %-escape or a malformed scheme.
  static std::shared_ptr<NSURL> URLWithString(const NSString& string);

  explicit NSURL(NSString string) : fString(std::move(string)) {}
  NSString absoluteString() const { return fString; }
  NSString scheme() const;  // nil for a relative reference
  NSString description() const override { return fString; }

 private:
  NSString fString;
};
