// Core Foundation stand-in: the object model.
//
// Every Core Foundation object is a C++ object derived from __CFType with an
// intrusive, atomic reference count. Refs are plain pointers, as on the
// platform: CFStringRef is `const __CFString*`, CFMutableDictionaryRef is
// `__CFDictionary*`, and every ref converts implicitly to CFTypeRef.
//
// Ownership rule: functions named Create or Copy return a CFOwned<Ref>, which
// holds the one reference they made and releases it when it goes; functions
// named Get return a borrowed ref, valid while its owner lives. Code outside
// the stand-ins never calls CFRetain or CFRelease by hand: it takes an extra
// reference with CFOwned<Ref>::retain(ref).
//
// Thread safety: reference counting is atomic; an object's contents are used
// from one thread at a time unless it is immutable.
#pragma once

#include <MacTypes.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;  // seconds since 2001-01-01 00:00:00 UTC

enum CFComparisonResult : CFIndex {
  kCFCompareLessThan = -1,
  kCFCompareEqualTo = 0,
  kCFCompareGreaterThan = 1,
};

struct CFRange {
  CFIndex location;
  CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

typedef const struct __CFType* CFTypeRef;

// The root of every Core Foundation object. Only the stand-in derives from it.
struct __CFType {
  __CFType(const __CFType&) = delete;
  __CFType& operator=(const __CFType&) = delete;

  // Internal to the stand-in: what each kind of object is and how it
  // compares, hashes and describes itself. CFEqual calls CFInternalEqual
  // only for two objects of the same type id.
  virtual CFTypeID CFInternalTypeID() const = 0;
  virtual bool CFInternalEqual(CFTypeRef other) const { return other == this; }
  virtual CFHashCode CFInternalHash() const { return reinterpret_cast<CFHashCode>(this); }
  virtual void CFInternalDescribe(std::string& out, int indent) const;

 protected:
  __CFType() = default;
  virtual ~__CFType() = default;
  // For constant objects made during constant initialization (kCFBooleanTrue,
  // kCFRunLoopDefaultMode, ...), so that they are usable from any static
  // initializer.
  struct ImmortalTag {};
  explicit constexpr __CFType(ImmortalTag) : fRetainCount(kImmortal) {}

 private:
  friend CFIndex CFGetRetainCount(const __CFType*);
  friend const __CFType* CFRetain(const __CFType*);
  friend void CFRelease(const __CFType*);
  // Constant objects (CFSTR, kCFBooleanTrue, ...) are immortal: they start
  // with this count and are never freed.
  static constexpr long kImmortal = 1L << 40;

 protected:
  mutable std::atomic<long> fRetainCount{1};
  void MakeImmortal() const { fRetainCount.store(kImmortal, std::memory_order_relaxed); }
};

struct __CFAllocator;
typedef const __CFAllocator* CFAllocatorRef;
// The stand-in has one allocator, the C++ heap.
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// Null-tolerant only where the platform is: these expect a valid object.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);

CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);  // false when either is null
CFHashCode CFHash(CFTypeRef cf);

// An owning reference to a Core Foundation object. Ref is the pointer type,
// for example CFOwned<CFStringRef>.
template <class Ref>
class CFOwned {
 public:
  CFOwned() = default;
  CFOwned(std::nullptr_t) {}

  // Takes over a reference that the caller holds (the +1 of a Create call).
  static CFOwned adopt(Ref ref) {
    CFOwned owned;
    owned.fRef = ref;
    return owned;
  }
  // Adds a reference to a borrowed object; null stays null.
  static CFOwned retain(Ref ref) {
    if (ref != nullptr) CFRetain(ref);
    return adopt(ref);
  }

  CFOwned(const CFOwned& other) : fRef(other.fRef) {
    if (fRef != nullptr) CFRetain(fRef);
  }
  CFOwned(CFOwned&& other) noexcept : fRef(std::exchange(other.fRef, nullptr)) {}
  // A mutable ref converts to its immutable form, any ref to CFTypeRef.
  template <class Other>
    requires std::is_convertible_v<Other, Ref>
  CFOwned(CFOwned<Other>&& other) noexcept : fRef(other.release()) {}
  template <class Other>
    requires std::is_convertible_v<Other, Ref>
  CFOwned(const CFOwned<Other>& other) : fRef(other.get()) {
    if (fRef != nullptr) CFRetain(fRef);
  }

  CFOwned& operator=(CFOwned other) noexcept {
    std::swap(fRef, other.fRef);
    return *this;
  }
  ~CFOwned() { reset(); }

  Ref get() const { return fRef; }
  explicit operator bool() const { return fRef != nullptr; }
  // Borrowing from a named owner reads like the platform's code; borrowing
  // from a temporary would dangle at once, so it does not compile.
  operator Ref() const& { return fRef; }
  operator Ref() const&& = delete;

  // Gives up ownership: the caller now holds the reference.
  [[nodiscard]] Ref release() { return std::exchange(fRef, nullptr); }
  void reset() {
    if (Ref ref = std::exchange(fRef, nullptr)) CFRelease(ref);
  }

 private:
  Ref fRef = nullptr;
};

// A readable description of any object, as "%@" prints it.
struct __CFString;
CFOwned<const __CFString*> CFCopyDescription(CFTypeRef cf);
CFOwned<const __CFString*> CFCopyTypeIDDescription(CFTypeID type_id);
