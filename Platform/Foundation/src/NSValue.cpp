// NSNumber and NSDictionary over CFNumber and CFDictionary.
#include <Foundation/NSValue.h>

#include <vector>

// Wraps CFNumber and CFDictionary in value types whose handle may be empty: an empty number reads
// as 0, and an empty dictionary counts 0 and finds nothing. A dictionary is filled once, from a
// list of pairs or from an existing CFDictionary. The typed lookups go through objectForKey and
// check the type ID before they cast, so a value of another type comes back as an empty wrapper.
NSNumber NSNumber::numberWithInt(int value) {
  NSNumber number;
  number.fNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberIntType, &value);
  return number;
}

NSNumber NSNumber::numberWithDouble(double value) {
  NSNumber number;
  number.fNumber = CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value);
  return number;
}

NSNumber::NSNumber(CFNumberRef number) : fNumber(CFOwned<CFNumberRef>::retain(number)) {}

int NSNumber::intValue() const {
  int value = 0;
  if (fNumber) CFNumberGetValue(fNumber.get(), kCFNumberIntType, &value);
  return value;
}

double NSNumber::doubleValue() const {
  double value = 0;
  if (fNumber) CFNumberGetValue(fNumber.get(), kCFNumberDoubleType, &value);
  return value;
}

NSDictionary::NSDictionary(std::initializer_list<std::pair<NSString, NSDictionaryValue>> entries) {
  std::vector<CFTypeRef> keys;
  std::vector<CFTypeRef> values;
  for (const auto& [key, value] : entries) {
    // A pair that lacks its key or value is dropped whole, which keeps both vectors parallel;
    // count can then be lower than the number of pairs given.
    if (key.isNil() || value.CFType() == nullptr) continue;
    keys.push_back(key.CFString());
    values.push_back(value.CFType());
  }
  // These callbacks retain keys and values, so the dictionary outlives the entries list, and they
  // compare keys by content, so another string with the same text finds the value.
  fDictionary = CFDictionaryCreate(kCFAllocatorDefault, keys.data(), values.data(),
                                   static_cast<CFIndex>(keys.size()), &kCFTypeDictionaryKeyCallBacks,
                                   &kCFTypeDictionaryValueCallBacks);
}

NSDictionary::NSDictionary(CFDictionaryRef dictionary)
    : fDictionary(CFOwned<CFDictionaryRef>::retain(dictionary)) {}

NSUInteger NSDictionary::count() const {
  return fDictionary ? static_cast<NSUInteger>(CFDictionaryGetCount(fDictionary.get())) : 0;
}

// The result is borrowed from the dictionary: a caller that needs it for longer must retain it.
CFTypeRef NSDictionary::objectForKey(const NSString& key) const {
  if (!fDictionary || key.isNil()) return nullptr;
  return CFDictionaryGetValue(fDictionary.get(), key.CFString());
}

NSString NSDictionary::stringForKey(const NSString& key) const {
  CFTypeRef value = objectForKey(key);
  // The null test comes first because CFGetTypeID needs a real object.
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return NSString();
  return NSString(static_cast<CFStringRef>(value));
}

NSNumber NSDictionary::numberForKey(const NSString& key) const {
  CFTypeRef value = objectForKey(key);
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return NSNumber();
  return NSNumber(static_cast<CFNumberRef>(value));
}
