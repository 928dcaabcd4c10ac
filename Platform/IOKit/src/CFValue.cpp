// Property values between Core Foundation objects and the kernel's encoding.
#include "KernelClient.h"

#include <CoreFoundation/CFStringUTF8.h>

#include <optional>
#include <vector>

namespace iokit {

// On failure out keeps its old value, since it is assigned only after the conversion has given
// text.
bool StringFromCF(CFStringRef s, std::string& out) {
  std::optional<std::string> text = cf::UTF8Text(s);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

// Works by recursion: arrays and dictionaries convert their members one level deeper. A value at
// exactly kMaxValueDepth still passes, and one below it fails the whole conversion, which also
// ends the walk through a container that holds itself. After a false return out may hold a
// half-filled container, so callers must not use it.
bool ValueFromCF(CFTypeRef object, Value& out, int depth) {
  if (object == nullptr || depth > kernelwire::kMaxValueDepth) return false;
  CFTypeID type = CFGetTypeID(object);
  if (type == CFStringGetTypeID()) {
    std::string s;
    if (!StringFromCF(static_cast<CFStringRef>(object), s)) return false;
    out = Value::String(std::move(s));
    return true;
  }
  if (type == CFBooleanGetTypeID()) {
    out = Value::Bool(CFBooleanGetValue(static_cast<CFBooleanRef>(object)) != 0);
    return true;
  }
  if (type == CFNumberGetTypeID()) {
    auto n = static_cast<CFNumberRef>(object);
    // Floats are sorted out before the 64-bit read below, which reports failure for a value such
    // as 1.5 that an integer cannot hold exactly.
    if (CFNumberIsFloatType(n)) {
      double d = 0;
      CFNumberGetValue(n, kCFNumberFloat64Type, &d);
      out = Value::Real(d);
      return true;
    }
    int64_t v = 0;
    if (!CFNumberGetValue(n, kCFNumberSInt64Type, &v)) return false;
    // The stored type picks the width, not the size of the value: 7 stored as SInt16 becomes
    // Int32, while 7 stored as SInt64 stays Int64. The listed types have at most 32 bits, so the
    // cast loses nothing.
    switch (CFNumberGetType(n)) {
      case kCFNumberSInt8Type:
      case kCFNumberSInt16Type:
      case kCFNumberSInt32Type:
      case kCFNumberCharType:
      case kCFNumberShortType:
      case kCFNumberIntType: out = Value::Int32(static_cast<int32_t>(v)); break;
      default: out = Value::Int64(v);
    }
    return true;
  }
  if (type == CFDataGetTypeID()) {
    auto d = static_cast<CFDataRef>(object);
    const UInt8* p = CFDataGetBytePtr(d);
    CFIndex len = CFDataGetLength(d);
    // The explicit length keeps zero bytes inside the data.
    out = Value::Data(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len)));
    return true;
  }
  if (type == CFArrayGetTypeID()) {
    auto a = static_cast<CFArrayRef>(object);
    out = Value::Array();
    CFIndex n = CFArrayGetCount(a);
    for (CFIndex k = 0; k < n; ++k) {
      Value e;
      // One member that cannot be converted fails the whole array; nothing is skipped.
      if (!ValueFromCF(CFArrayGetValueAtIndex(a, k), e, depth + 1)) return false;
      out.array.push_back(std::move(e));
    }
    return true;
  }
  if (type == CFDictionaryGetTypeID()) {
    auto d = static_cast<CFDictionaryRef>(object);
    CFIndex n = CFDictionaryGetCount(d);
    // Slot k of both vectors belongs to the same entry. The pointers are borrowed from the
    // dictionary, so it must stay alive and unchanged during the loop.
    std::vector<CFTypeRef> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    out = Value::Dict();
    for (CFIndex k = 0; k < n; ++k) {
      std::string key;
      // Property-list dictionaries have string keys only.
      if (!StringFromCF(static_cast<CFStringRef>(keys[static_cast<size_t>(k)]), key)) return false;
      Value e;
      if (!ValueFromCF(values[static_cast<size_t>(k)], e, depth + 1)) return false;
      out.Set(std::move(key), std::move(e));
    }
    return true;
  }
  // A type without a branch above cannot be encoded, and it fails the container around it too.
  return false;
}

// The reverse of ValueFromCF. The caller owns the result; null means that this value, or something
// nested in it, could not be built.
CFOwned<CFTypeRef> CFFromValue(const Value& v) {
  using K = Value::Kind;
  switch (v.kind) {
    // The two booleans are shared constants, so a reference is taken here for the owner to give
    // back; the other branches create new objects.
    case K::kBool: return CFOwned<CFTypeRef>::retain(v.b ? kCFBooleanTrue : kCFBooleanFalse);
    case K::kInt32: {
      int32_t x = static_cast<int32_t>(v.i);
      // Created as SInt32, the type that ValueFromCF maps back to Int32.
      return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &x);
    }
    case K::kInt64: {
      int64_t x = v.i;
      return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &x);
    }
    case K::kReal: {
      double x = v.r;
      return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &x);
    }
    case K::kString:
      // Bytes that are not valid UTF-8 give null, which then fails the enclosing array or
      // dictionary.
      return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(v.s.data()),
                                     static_cast<CFIndex>(v.s.size()), kCFStringEncodingUTF8, false);
    case K::kData:
      return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(v.s.data()),
                          static_cast<CFIndex>(v.s.size()));
    case K::kArray: {
      auto a = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
      if (!a) return nullptr;
      for (const auto& e : v.array) {
        auto x = CFFromValue(e);
        if (!x) return nullptr;
        // The array takes its own reference through its callbacks, so x may drop its reference at
        // the end of the turn.
        CFArrayAppendValue(a, x);
      }
      return a;
    }
    case K::kDict: {
      auto d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
      if (!d) return nullptr;
      for (const auto& [k, e] : v.dict) {
        auto key = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(k.data()),
                                           static_cast<CFIndex>(k.size()), kCFStringEncodingUTF8, false);
        auto x = CFFromValue(e);
        // Both must exist before the insert: the CF type callbacks retain what they are given and
        // cannot take null.
        if (!key || !x) return nullptr;
        CFDictionarySetValue(d, key, x);
      }
      return d;
    }
  }
  // Reached when kind matches none of the cases above.
  return nullptr;
}

}  // namespace iokit
