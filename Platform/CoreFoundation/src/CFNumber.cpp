// Numbers keep the exact value and the type they were made with; reading them
// as another type says whether the conversion was exact.

#include "CFObjects.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace cf {
namespace {

// Holds numbers and the two Boolean constants behind the CFNumber and CFBoolean calls. A number
// carries its value as a signed integer, an unsigned integer or a double, beside the type it was
// made with; creation widens the caller's value into one of these. Reading goes the other way:
// CFNumberGetValue picks StoreInteger or StoreFloat by the requested type, which writes a
// converted value and reports whether it is exact. Equality, ordering and hashing ignore the
// stored type, so CompareValues and the hash must change together.
bool IsFloatType(CFNumberType type) {
  return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type || type == kCFNumberFloatType ||
         type == kCFNumberDoubleType;
}

// Width in bytes of an integer type, 0 for float types and unknown types.
int IntegerWidth(CFNumberType type) {
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: return 1;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: return 2;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return 4;
    case kCFNumberSInt64Type:
    // long and CFIndex count as 8 bytes, which holds on LP64 platforms.
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType: return 8;
    default: return 0;
  }
}

// Three-way comparison of exact values (NaN sorts below everything and
// equals itself, so that the order is total).
int CompareValues(const NumberValue& a, const NumberValue& b) {
  using K = NumberValue::Kind;
  // A double on either side moves the comparison to long double. With a 64-bit mantissa that type
  // holds every int64_t and uint64_t exactly, so 2^53+1 still sorts above the double 2^53.
  if (a.kind == K::kDouble || b.kind == K::kDouble) {
    auto asLong = [](const NumberValue& v) -> long double {
      switch (v.kind) {
        case K::kSigned: return static_cast<long double>(v.s);
        case K::kUnsigned: return static_cast<long double>(v.u);
        default: return static_cast<long double>(v.d);
      }
    };
    long double x = asLong(a), y = asLong(b);
    bool xNaN = std::isnan(x), yNaN = std::isnan(y);
    if (xNaN || yNaN) return xNaN == yNaN ? 0 : (xNaN ? -1 : 1);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.kind == b.kind) {
    if (a.kind == K::kSigned) return a.s < b.s ? -1 : (a.s > b.s ? 1 : 0);
    return a.u < b.u ? -1 : (a.u > b.u ? 1 : 0);
  }
  // One signed (at most INT64_MAX), one unsigned (above INT64_MAX).
  return a.kind == K::kSigned ? -1 : 1;
}

// Writes a value to out even when it does not fit, and returns whether it is exact. Integers wrap
// while doubles clamp: for int8_t, the integer 300 stores 44 and the double 300.0 stores 127, both
// returning false.
template <class T>
bool StoreInteger(const NumberValue& v, void* out) {
  using L = std::numeric_limits<T>;
  T result;
  bool exact;
  switch (v.kind) {
    case NumberValue::kSigned:
      result = static_cast<T>(v.s);  // keeps the low bits, as a C cast does
      exact = v.s >= static_cast<int64_t>(L::min()) && v.s <= static_cast<int64_t>(L::max());
      break;
    case NumberValue::kUnsigned:
      result = static_cast<T>(v.u);
      exact = false;  // above INT64_MAX: beyond every signed type
      break;
    default: {
      double d = v.d;
      // NaN must be caught first: it fails both range tests below and would reach the cast, which
      // is undefined for it.
      if (std::isnan(d)) {
        result = 0;
        exact = false;
      } else if (d < static_cast<double>(L::min())) {
        result = L::min();
        exact = false;
      } else if (d >= -static_cast<double>(L::min())) {  // 2^(bits-1): beyond max
        // The bound is -min because a power of two is exact in a double. INT64_MAX would round up
        // to 2^63, and a "greater than" test against it would let 2^63 itself through to the cast.
        result = L::max();
        exact = false;
      } else {
        // The range is settled by now, so the cast is defined. 2.75 stores 2 and is inexact; -3.0
        // stores -3 and is exact.
        double t = std::trunc(d);
        result = static_cast<T>(t);
        exact = t == d;
      }
      break;
    }
  }
  // Copied bytewise, so out need not be aligned for the type.
  std::memcpy(out, &result, sizeof result);
  return exact;
}

// Rounds the value to F, stores it and returns whether nothing was lost. The integer 16777217
// (2^24+1) read as float stores 16777216 and returns false.
template <class F>
bool StoreFloat(const NumberValue& v, void* out) {
  F result;
  bool exact;
  switch (v.kind) {
    case NumberValue::kSigned:
      result = static_cast<F>(v.s);
      // Compared in long double because result == v.s would first convert v.s to F, rounding it
      // the same way and hiding the loss.
      exact = static_cast<long double>(result) == static_cast<long double>(v.s);
      break;
    case NumberValue::kUnsigned:
      result = static_cast<F>(v.u);
      exact = static_cast<long double>(result) == static_cast<long double>(v.u);
      break;
    default:
      result = static_cast<F>(v.d);
      // NaN never equals itself, so it needs its own test to count as exact.
      exact = std::isnan(v.d) || static_cast<double>(result) == v.d;
      break;
  }
  std::memcpy(out, &result, sizeof result);
  return exact;
}

}  // namespace

// The cast is unchecked: other must already be known to be a Number. An SInt32 3 equals a Float64
// 3.0.
bool Number::CFInternalEqual(CFTypeRef other) const {
  return CompareValues(fValue, static_cast<const Number*>(other)->fValue) == 0;
}

CFHashCode Number::CFInternalHash() const {
  // Equal values hash alike whatever their kind: integral doubles hash as
  // the integer they equal.
  switch (fValue.kind) {
    case NumberValue::kSigned: return static_cast<CFHashCode>(fValue.s);
    case NumberValue::kUnsigned: return static_cast<CFHashCode>(fValue.u);
    default: {
      double d = fValue.d;
      // NaNs compare equal whatever their bits, so they share one hash instead of hashing their
      // bytes.
      if (std::isnan(d)) return 0x7FF8000000000000UL;
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 18446744073709551616.0) {
        // Negative values must go through int64_t to match the signed case, and values from 2^63
        // up through uint64_t, since either cast is undefined outside its range. -0.0 lands here
        // too and hashes as 0, which it equals.
        if (d < 9223372036854775808.0) return static_cast<CFHashCode>(static_cast<int64_t>(d));
        return static_cast<CFHashCode>(static_cast<uint64_t>(d));
      }
      // Only fractions, infinities and magnitudes beyond both integer types get here; none can
      // equal a stored integer.
      return HashBytes(&d, sizeof d);
    }
  }
}

void Number::CFInternalDescribe(std::string& out, int) const {
  char buffer[64];
  std::to_chars_result r;
  switch (fValue.kind) {
    case NumberValue::kSigned: r = std::to_chars(buffer, buffer + sizeof buffer, fValue.s); break;
    case NumberValue::kUnsigned: r = std::to_chars(buffer, buffer + sizeof buffer, fValue.u); break;
    default:
      if (std::isnan(fValue.d)) {
        out += "nan";
        return;
      }
      if (std::isinf(fValue.d)) {
        out += fValue.d > 0 ? "+infinity" : "-infinity";
        return;
      }
      // A Float32 shows its shortest float form (0.1, not 0.10000000149011612).
      if (fType == kCFNumberFloat32Type || fType == kCFNumberFloatType)
        r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(fValue.d));
      else
        r = std::to_chars(buffer, buffer + sizeof buffer, fValue.d);
      break;
  }
  // to_chars writes no terminating NUL, so r.ptr marks the end of the text.
  out.append(buffer, r.ptr);
}

NumberValue NumberGetExactValue(CFNumberRef number) {
  CF_ASSERT_TYPE(number, kTypeIDNumber);
  return static_cast<const Number*>(number)->fValue;
}

CFOwned<CFNumberRef> NumberCreateSigned(int64_t value) {
  NumberValue v{NumberValue::kSigned};
  v.s = value;
  return CFOwned<CFNumberRef>::adopt(new Number(kCFNumberSInt64Type, v));
}

CFOwned<CFNumberRef> NumberCreateUnsigned(uint64_t value) {
  // Anything that fits int64_t is stored as signed, so an integer has just one possible kind.
  // CompareValues relies on this when it ranks every signed value below every unsigned one.
  if (value <= static_cast<uint64_t>(INT64_MAX)) return NumberCreateSigned(static_cast<int64_t>(value));
  NumberValue v{NumberValue::kUnsigned};
  v.u = value;
  // The type says SInt64 though the value lies above it: UINT64_MAX read back as SInt64 gives -1
  // and false.
  return CFOwned<CFNumberRef>::adopt(new Number(kCFNumberSInt64Type, v));
}

CFOwned<CFNumberRef> NumberCreateDouble(double value) {
  NumberValue v{NumberValue::kDouble};
  v.d = value;
  return CFOwned<CFNumberRef>::adopt(new Number(kCFNumberFloat64Type, v));
}

}  // namespace cf

CFTypeID CFNumberGetTypeID() { return cf::kTypeIDNumber; }

namespace {
// Reads a value of type T from memory that need not be aligned for it.
template <class T>
T LoadUnaligned(const void* valuePtr) {
  T x;
  std::memcpy(&x, valuePtr, sizeof x);
  return x;
}
}  // namespace

CFOwned<CFNumberRef> CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
  if (valuePtr == nullptr) return nullptr;
  cf::NumberValue v{cf::NumberValue::kSigned};
  // Integers are sign-extended to 64 bits, so a byte 0xFF becomes -1. Width 0 covers both float
  // and unknown types, which the default case tells apart.
  switch (cf::IntegerWidth(theType)) {
    case 1: v.s = LoadUnaligned<int8_t>(valuePtr); break;
    case 2: v.s = LoadUnaligned<int16_t>(valuePtr); break;
    case 4: v.s = LoadUnaligned<int32_t>(valuePtr); break;
    case 8: v.s = LoadUnaligned<int64_t>(valuePtr); break;
    default:
      v.kind = cf::NumberValue::kDouble;
      if (theType == kCFNumberFloat32Type || theType == kCFNumberFloatType) {
        // Widening is exact; the kept type later lets the description print the short float form.
        v.d = LoadUnaligned<float>(valuePtr);
      } else if (theType == kCFNumberFloat64Type || theType == kCFNumberDoubleType) {
        v.d = LoadUnaligned<double>(valuePtr);
      } else {
        return nullptr;  // unknown type
      }
  }
  return CFOwned<CFNumberRef>::adopt(new cf::Number(theType, v));
}

CFNumberType CFNumberGetType(CFNumberRef number) {
  CF_ASSERT_TYPE(number, cf::kTypeIDNumber);
  return static_cast<const cf::Number*>(number)->fType;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  CF_ASSERT_TYPE(number, cf::kTypeIDNumber);
  return cf::IsFloatType(static_cast<const cf::Number*>(number)->fType);
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  CF_ASSERT_TYPE(number, cf::kTypeIDNumber);
  // A null destination aborts here, while CFNumberCreate answers a null source with null.
  CF_ASSERT(valuePtr != nullptr);
  const cf::NumberValue& v = static_cast<const cf::Number*>(number)->fValue;
  switch (cf::IntegerWidth(theType)) {
    case 1: return cf::StoreInteger<int8_t>(v, valuePtr);
    case 2: return cf::StoreInteger<int16_t>(v, valuePtr);
    case 4: return cf::StoreInteger<int32_t>(v, valuePtr);
    case 8: return cf::StoreInteger<int64_t>(v, valuePtr);
    default: break;
  }
  if (theType == kCFNumberFloat32Type || theType == kCFNumberFloatType) return cf::StoreFloat<float>(v, valuePtr);
  if (theType == kCFNumberFloat64Type || theType == kCFNumberDoubleType) return cf::StoreFloat<double>(v, valuePtr);
  return false;  // unknown type: nothing stored
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
  CF_ASSERT_TYPE(number, cf::kTypeIDNumber);
  CF_ASSERT_TYPE(otherNumber, cf::kTypeIDNumber);
  int c = cf::CompareValues(static_cast<const cf::Number*>(number)->fValue,
                            static_cast<const cf::Number*>(otherNumber)->fValue);
  return c < 0 ? kCFCompareLessThan : (c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

// ---- Booleans -----------------------------------------------------------------

namespace {
struct BooleanStorage {
  constexpr explicit BooleanStorage(bool value) : fBoolean(value) {}
  ~BooleanStorage() {}  // never destroyed: constants outlive every user
  // A union member is not destroyed automatically, so the empty destructor leaves fBoolean intact
  // at exit.
  union {
    cf::Boolean fBoolean;
  };
};
// constinit requires initialization before any dynamic initializer runs, so static initializers
// elsewhere can use the constants.
constinit BooleanStorage gTrue{true};
constinit BooleanStorage gFalse{false};
}  // namespace

// Booleans compare by address, so code must use these two objects and not make further instances.
const CFBooleanRef kCFBooleanTrue = &gTrue.fBoolean;
const CFBooleanRef kCFBooleanFalse = &gFalse.fBoolean;

CFTypeID CFBooleanGetTypeID() { return cf::kTypeIDBoolean; }

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  CF_ASSERT_TYPE(boolean, cf::kTypeIDBoolean);
  return static_cast<const cf::Boolean*>(boolean)->fValue;
}
