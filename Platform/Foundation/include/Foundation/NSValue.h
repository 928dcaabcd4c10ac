// Foundation stand-in: numbers and small dictionaries, bridged to Core
// Foundation (attribute dictionaries of attributed strings use them).
#pragma once

#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <Foundation/NSString.h>

#include <initializer_list>
#include <utility>

// A handle over a CFNumber, like NSString over a CFString.
class NSNumber {
 public:
  NSNumber() = default;
  static NSNumber numberWithInt(int value);
  static NSNumber numberWithDouble(double value);
  explicit NSNumber(CFNumberRef number);

  bool isNil() const { return !fNumber; }
  int intValue() const;
  double doubleValue() const;
  CFNumberRef CFNumber() const { return fNumber.get(); }

 private:
  CFOwned<CFNumberRef> fNumber;
};

// Any bridged value an NSDictionary holds: a string or a number.
class NSDictionaryValue {
 public:
  NSDictionaryValue(const NSString& string) : fValue(CFOwned<CFTypeRef>::retain(string.CFString())) {}
  NSDictionaryValue(const char* utf8) : NSDictionaryValue(NSString(utf8)) {}
  NSDictionaryValue(const NSNumber& number) : fValue(CFOwned<CFTypeRef>::retain(number.CFNumber())) {}
  CFTypeRef CFType() const { return fValue.get(); }

 private:
  CFOwned<CFTypeRef> fValue;
};

// An immutable dictionary with string keys, bridged to CFDictionary.
class NSDictionary {
 public:
  NSDictionary() = default;
  // Key first, value second; a nil key or value is left out.
  NSDictionary(std::initializer_list<std::pair<NSString, NSDictionaryValue>> entries);
  explicit NSDictionary(CFDictionaryRef dictionary);

  NSUInteger count() const;
  // Borrowed; null when absent.
  CFTypeRef objectForKey(const NSString& key) const;
  NSString stringForKey(const NSString& key) const;  // nil when absent or not a string
  NSNumber numberForKey(const NSString& key) const;  // nil when absent or not a number
  CFDictionaryRef CFDictionary() const { return fDictionary.get(); }

 private:
  CFOwned<CFDictionaryRef> fDictionary;
};
