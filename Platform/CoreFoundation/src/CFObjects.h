// The stand-in's object classes behind the public shells. Private to the
// object sources; the property-list code uses CFInternal.h instead.
#pragma once

#include "CFInternal.h"

#include <cstring>
#include <string>
#include <unordered_map>

namespace cf {

// ---- String -----------------------------------------------------------------

// Counts the UTF-16 code units of valid UTF-8 text.
constexpr CFIndex UTF16Length(const char* text, size_t size) {
  CFIndex length = 0;
  for (size_t i = 0; i < size; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    length += byte >= 0xF0 ? 2 : 1;
  }
  return length;
}

constexpr bool IsASCII(const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

class String final : public __CFString {
 public:
  struct ConstantTag {};
  // A constant made during constant initialization; text must be a literal.
  constexpr String(ConstantTag, const char* text, size_t size)
      : __CFString(ImmortalTag{}),
        fText(text),
        fSize(size),
        fLength16(UTF16Length(text, size)),
        fASCII(IsASCII(text, size)),
        fMutable(false),
        fOwnsText(false) {}
  // A heap string holding a copy of valid UTF-8 text.
  String(std::string_view utf8, bool isMutable);
  // A heap string taking over valid UTF-8 text from std::malloc (size bytes
  // and a NUL), with the facts ScanUTF8 found in it.
  String(char* text, size_t size, const UTF8Facts& facts, bool isMutable);
  ~String() override;

  CFTypeID CFInternalTypeID() const override { return kTypeIDString; }
  bool CFInternalEqual(CFTypeRef other) const override;
  CFHashCode CFInternalHash() const override { return HashBytes(fText, fSize); }
  void CFInternalDescribe(std::string& out, int indent) const override;

  std::string_view View() const { return {fText, fSize}; }
  void SetImmortal() const { MakeImmortal(); }

  const char* fText;  // NUL-terminated; from std::malloc when fOwnsText
  size_t fSize;
  CFIndex fLength16;
  bool fASCII;
  bool fMutable;
  bool fOwnsText;
};

inline const String* AsString(CFStringRef s) { return static_cast<const String*>(s); }

// A string constant usable from any static initializer:
//   CF_CONSTANT_STRING(kCFRunLoopDefaultMode, "kCFRunLoopDefaultMode");
struct ConstantString {
  template <size_t N>
  constexpr explicit ConstantString(const char (&text)[N]) : fString(String::ConstantTag{}, text, N - 1) {}
  ~ConstantString() {}  // never destroyed: constants outlive every user
  union {
    String fString;
  };
};
#define CF_CONSTANT_STRING(name, text)                          \
  static constinit ::cf::ConstantString name##_storage{text}; \
  const CFStringRef name = &name##_storage.fString

// Encoding helpers (CFStringEncoding.cpp).
// Appends the UTF-8 form of a code point (which must be valid).
void AppendUTF8(std::string& out, char32_t cp);
// Decodes bytes of a single-byte or UTF-8 encoding into UTF-8; false when the
// bytes are not valid text in the encoding or the encoding is unknown.
bool DecodeToUTF8(const UInt8* bytes, size_t size, CFStringEncoding encoding, std::string& out);
// Encodes UTF-8 text; false when some character has no form in the encoding.
bool EncodeFromUTF8(std::string_view utf8, CFStringEncoding encoding, std::string& out);
// Decodes one code point of valid UTF-8 at text[i], advancing i.
char32_t NextCodePoint(std::string_view text, size_t& i);

// ---- Boolean, Number ----------------------------------------------------------

class Boolean final : public __CFBoolean {
 public:
  constexpr explicit Boolean(bool value) : __CFBoolean(ImmortalTag{}), fValue(value) {}
  CFTypeID CFInternalTypeID() const override { return kTypeIDBoolean; }
  bool CFInternalEqual(CFTypeRef other) const override { return other == this; }
  CFHashCode CFInternalHash() const override { return fValue ? 1 : 0; }
  void CFInternalDescribe(std::string& out, int) const override { out += fValue ? "true" : "false"; }
  bool fValue;
};

class Number final : public __CFNumber {
 public:
  Number(CFNumberType type, NumberValue value) : fType(type), fValue(value) {}
  CFTypeID CFInternalTypeID() const override { return kTypeIDNumber; }
  bool CFInternalEqual(CFTypeRef other) const override;
  CFHashCode CFInternalHash() const override;
  void CFInternalDescribe(std::string& out, int indent) const override;
  CFNumberType fType;
  NumberValue fValue;
};

// ---- Data, Date ---------------------------------------------------------------

class Data final : public __CFData {
 public:
  Data(std::vector<UInt8> bytes, bool isMutable, CFIndex capacity)
      : fBytes(std::move(bytes)), fMutable(isMutable), fCapacity(capacity) {}
  CFTypeID CFInternalTypeID() const override { return kTypeIDData; }
  bool CFInternalEqual(CFTypeRef other) const override;
  CFHashCode CFInternalHash() const override;
  void CFInternalDescribe(std::string& out, int indent) const override;
  std::vector<UInt8> fBytes;
  bool fMutable;
  CFIndex fCapacity;  // 0: no limit
};

class Date final : public __CFDate {
 public:
  explicit Date(CFAbsoluteTime at) : fTime(at) {}
  CFTypeID CFInternalTypeID() const override { return kTypeIDDate; }
  bool CFInternalEqual(CFTypeRef other) const override;
  CFHashCode CFInternalHash() const override;
  void CFInternalDescribe(std::string& out, int indent) const override;
  CFAbsoluteTime fTime;
};

// ---- Array, Dictionary -----------------------------------------------------------

class Array final : public __CFArray {
 public:
  Array(std::vector<CFOwned<CFTypeRef>> values, bool isMutable, CFIndex capacity)
      : fValues(std::move(values)), fMutable(isMutable), fCapacity(capacity) {}
  CFTypeID CFInternalTypeID() const override { return kTypeIDArray; }
  bool CFInternalEqual(CFTypeRef other) const override;
  CFHashCode CFInternalHash() const override { return static_cast<CFHashCode>(fValues.size()); }
  void CFInternalDescribe(std::string& out, int indent) const override;
  std::vector<CFOwned<CFTypeRef>> fValues;
  bool fMutable;
  CFIndex fCapacity;  // 0: no limit
};

struct KeyHash {
  size_t operator()(CFTypeRef key) const { return static_cast<size_t>(key->CFInternalHash()); }
};
struct KeyEqual {
  bool operator()(CFTypeRef a, CFTypeRef b) const { return CFEqual(a, b); }
};

class Dictionary final : public __CFDictionary {
 public:
  Dictionary(bool isMutable, CFIndex capacity) : fMutable(isMutable), fCapacity(capacity) {}
  ~Dictionary() override;
  CFTypeID CFInternalTypeID() const override { return kTypeIDDictionary; }
  bool CFInternalEqual(CFTypeRef other) const override;
  CFHashCode CFInternalHash() const override { return static_cast<CFHashCode>(fMap.size()); }
  void CFInternalDescribe(std::string& out, int indent) const override;

  // Takes over one reference of key and value. False when the key was there
  // (the old value is released, the new key's reference dropped).
  bool InsertAdopting(CFTypeRef key, CFTypeRef value);
  void Clear();

  // Keys and values each hold one reference taken by the dictionary.
  std::unordered_map<CFTypeRef, CFTypeRef, KeyHash, KeyEqual> fMap;
  bool fMutable;
  CFIndex fCapacity;  // 0: no limit
};

// Indentation used by the nested descriptions.
inline void AppendIndent(std::string& out, int indent) { out.append(static_cast<size_t>(indent) * 4, ' '); }

// Checks cf is a live object of the given type (a programming error otherwise).
#define CF_ASSERT_TYPE(cf, typeID) CF_ASSERT((cf) != nullptr && (cf)->CFInternalTypeID() == (typeID))

}  // namespace cf
