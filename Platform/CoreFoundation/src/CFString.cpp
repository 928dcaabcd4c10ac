// Strings: UTF-8 text, lengths in UTF-16 units, interned constants.

#include "CFObjects.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace cf {

namespace {

UTF8Facts FactsOf(std::string_view utf8) {
  UTF8Facts facts;
  // Callers hand over valid text; the facts are counted all the same.
  if (!ScanUTF8(utf8, &facts)) {
    facts.length16 = UTF16Length(utf8.data(), utf8.size());
    facts.ascii = IsASCII(utf8.data(), utf8.size());
  }
  return facts;
}

char* CopyText(std::string_view utf8) {
  auto* text = static_cast<char*>(std::malloc(utf8.size() + 1));
  if (text == nullptr) throw std::bad_alloc();
  if (!utf8.empty()) std::memcpy(text, utf8.data(), utf8.size());
  text[utf8.size()] = '\0';
  return text;
}

}  // namespace

String::String(std::string_view utf8, bool isMutable) : String(CopyText(utf8), utf8.size(), FactsOf(utf8), isMutable) {}

String::String(char* text, size_t size, const UTF8Facts& facts, bool isMutable)
    : fText(text), fSize(size), fLength16(facts.length16), fASCII(facts.ascii), fMutable(isMutable), fOwnsText(true) {}

String::~String() {
  if (fOwnsText) std::free(const_cast<char*>(fText));
}

bool String::CFInternalEqual(CFTypeRef other) const {
  return View() == static_cast<const String*>(other)->View();
}

namespace {

// Strings inside containers are quoted unless they are a plain word, so that
// the nested form stays readable and unambiguous.
bool NeedsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                 u == '.' || u == '/' || u == '-' || u == ':' || u >= 0x80;
    if (!plain) return true;
  }
  return false;
}

}  // namespace

void String::CFInternalDescribe(std::string& out, int indent) const {
  if (indent == 0) {
    out += View();
    return;
  }
  if (!NeedsQuotes(View())) {
    out += View();
    return;
  }
  out += '"';
  for (char c : View()) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  out += '"';
}

std::string_view StringUTF8(CFStringRef string) {
  CF_ASSERT_TYPE(string, kTypeIDString);
  return AsString(string)->View();
}

CFOwned<CFStringRef> StringCreate(std::string_view utf8) {
  UTF8Facts facts;
  if (!ScanUTF8(utf8, &facts)) return nullptr;
  return CFOwned<CFStringRef>::adopt(new String(CopyText(utf8), utf8.size(), facts, false));
}

CFOwned<CFMutableStringRef> StringCreateMutable(std::string_view utf8) {
  UTF8Facts facts;
  if (!ScanUTF8(utf8, &facts)) return nullptr;
  return CFOwned<CFMutableStringRef>::adopt(new String(CopyText(utf8), utf8.size(), facts, true));
}

CFOwned<CFStringRef> StringCreateAdopting(char* text, size_t size, bool isMutable) {
  UTF8Facts facts;
  if (!ScanUTF8(std::string_view(text, size), &facts)) {
    std::free(text);
    return nullptr;
  }
  try {
    return CFOwned<CFStringRef>::adopt(new String(text, size, facts, isMutable));
  } catch (...) {
    std::free(text);
    throw;
  }
}

bool StringIsMutable(CFStringRef string) {
  CF_ASSERT_TYPE(string, kTypeIDString);
  return AsString(string)->fMutable;
}

namespace {

// Simple one-to-one case folding for the scripts the system's texts use:
// Latin (Basic, Latin-1, Extended-A), Greek and Cyrillic.
char32_t FoldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (oddUpper) return (c & 1) ? c + 1 : c;
    return (c & 1) ? c : c + 1;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c == 0x3C2) return 0x3C3;  // final sigma folds to sigma
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// The UTF-16 code units of a code point, as one comparable number: code
// units compare in order, so a supplementary character (lead surrogate
// 0xD800-0xDBFF) sorts below U+E000-U+FFFF, as UTF-16 ordering does.
uint32_t UTF16Key(char32_t cp) {
  if (cp < 0x10000) return static_cast<uint32_t>(cp) << 16;
  char32_t v = cp - 0x10000;
  uint32_t lead = 0xD800 + (v >> 10);
  uint32_t trail = 0xDC00 + (v & 0x3FF);
  return (lead << 16) | trail;
}

std::mutex& InternMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
std::unordered_map<std::string_view, const String*>& InternTable() {
  static auto* table = new std::unordered_map<std::string_view, const String*>();
  return *table;
}

}  // namespace

}  // namespace cf

using cf::AsString;

CFTypeID CFStringGetTypeID() { return cf::kTypeIDString; }

CFStringRef __CFStringMakeConstantString(const char* utf8) {
  CF_ASSERT(utf8 != nullptr);
  std::string_view text(utf8);
  std::lock_guard<std::mutex> lock(cf::InternMutex());
  auto& table = cf::InternTable();
  auto found = table.find(text);
  if (found != table.end()) return found->second;
  CF_ASSERT(cf::IsValidUTF8(text));
  auto* string = new cf::String(text, false);
  string->SetImmortal();
  table.emplace(string->View(), string);
  return string;
}

CFOwned<CFStringRef> CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  CF_ASSERT(cStr != nullptr);
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(cStr),
                                 static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFOwned<CFStringRef> CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                            CFStringEncoding encoding, Boolean isExternalRepresentation) {
  CF_ASSERT(numBytes >= 0);
  CF_ASSERT(bytes != nullptr || numBytes == 0);
  size_t size = static_cast<size_t>(numBytes);
  if (isExternalRepresentation && encoding == kCFStringEncodingUTF8 && size >= 3 && bytes[0] == 0xEF &&
      bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes += 3;
    size -= 3;
  }
  std::string text;
  if (!cf::DecodeToUTF8(bytes, size, encoding, text)) return nullptr;
  return CFOwned<CFStringRef>::adopt(new cf::String(text, false));
}

CFOwned<CFStringRef> CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
  CF_ASSERT_TYPE(theString, cf::kTypeIDString);
  // An immutable string is its own copy.
  if (!AsString(theString)->fMutable) return CFOwned<CFStringRef>::retain(theString);
  return CFOwned<CFStringRef>::adopt(new cf::String(AsString(theString)->View(), false));
}

CFIndex CFStringGetLength(CFStringRef theString) {
  CF_ASSERT_TYPE(theString, cf::kTypeIDString);
  return AsString(theString)->fLength16;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (length < 0) return -1;
  switch (encoding) {
    case kCFStringEncodingUTF8: return length * 3;  // a UTF-16 unit becomes at most 3 bytes
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman: return length;
    default: return -1;
  }
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  CF_ASSERT_TYPE(theString, cf::kTypeIDString);
  CF_ASSERT(buffer != nullptr || bufferSize <= 0);
  if (bufferSize <= 0) return false;
  const cf::String* string = AsString(theString);
  std::string encoded;
  std::string_view bytes;
  if (encoding == kCFStringEncodingUTF8 || (string->fASCII && (encoding == kCFStringEncodingASCII ||
                                                               encoding == kCFStringEncodingMacRoman))) {
    bytes = string->View();
  } else {
    if (!cf::EncodeFromUTF8(string->View(), encoding, encoded)) {
      buffer[0] = '\0';
      return false;
    }
    bytes = encoded;
  }
  // A NUL inside the text would cut it short: such text has no C-string form.
  if (bytes.size() + 1 > static_cast<size_t>(bufferSize) || bytes.find('\0') != std::string_view::npos) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, bytes.data(), bytes.size());
  buffer[bytes.size()] = '\0';
  return true;
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
  CF_ASSERT_TYPE(theString, cf::kTypeIDString);
  const cf::String* string = AsString(theString);
  if (std::memchr(string->fText, '\0', string->fSize) != nullptr) return nullptr;
  if (encoding == kCFStringEncodingUTF8) return string->fText;
  if ((encoding == kCFStringEncodingASCII || encoding == kCFStringEncodingMacRoman) && string->fASCII)
    return string->fText;
  return nullptr;
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
  CF_ASSERT_TYPE(theString1, cf::kTypeIDString);
  CF_ASSERT_TYPE(theString2, cf::kTypeIDString);
  std::string_view a = AsString(theString1)->View();
  std::string_view b = AsString(theString2)->View();
  const bool fold = (compareOptions & kCFCompareCaseInsensitive) != 0;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = cf::NextCodePoint(a, i);
    char32_t cb = cf::NextCodePoint(b, j);
    if (fold) {
      ca = cf::FoldCase(ca);
      cb = cf::FoldCase(cb);
    }
    if (ca == cb) continue;
    return cf::UTF16Key(ca) < cf::UTF16Key(cb) ? kCFCompareLessThan : kCFCompareGreaterThan;
  }
  if (i < a.size()) return kCFCompareGreaterThan;
  if (j < b.size()) return kCFCompareLessThan;
  return kCFCompareEqualTo;
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
  CF_ASSERT_TYPE(theString, cf::kTypeIDString);
  CF_ASSERT_TYPE(prefix, cf::kTypeIDString);
  return AsString(theString)->View().starts_with(AsString(prefix)->View());
}
