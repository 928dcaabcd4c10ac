// AppKit stand-in: attributed strings with one set of attributes over the
// whole text (what the GUIs make), and the attribute names they use.
#pragma once

#include <Foundation/Foundation.h>

// NSNumber: NSUnderlineStyleSingle (1) for a single underline, 0 for none.
extern const NSString NSUnderlineStyleAttributeName;
// NSString (or NSURL's absolute string): the address the text links to.
extern const NSString NSLinkAttributeName;

enum : NSInteger {
  NSUnderlineStyleNone = 0,
  NSUnderlineStyleSingle = 1,
};

class NSAttributedString {
 public:
  NSAttributedString() = default;
  explicit NSAttributedString(NSString string, NSDictionary attributes = {})
      : fString(std::move(string)), fAttributes(std::move(attributes)) {}

  const NSString& string() const { return fString; }
  NSUInteger length() const { return fString.length(); }
  // The attributes at any index (they cover the whole text).
  const NSDictionary& attributes() const { return fAttributes; }
  bool isUnderlined() const;
  NSString link() const;  // nil without NSLinkAttributeName

 private:
  NSString fString;
  NSDictionary fAttributes;
};
