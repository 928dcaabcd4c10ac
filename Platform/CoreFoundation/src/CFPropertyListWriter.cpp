// XML property-list writer: the platform's published XML format, one element
// per line, tab indentation, dictionary keys sorted.
//
// Anything the format cannot carry faithfully makes the whole call fail
// rather than produce a file that no reader accepts or that reads back as
// something else: objects of other types, non-string keys, nesting deeper
// than kCFPropertyListMaxDepth (which also stops a container that holds
// itself), characters XML 1.0 cannot hold, and dates outside years 0-9999.

#include "CFInternal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";

// Base64 characters per line inside <data>.
constexpr size_t kBase64LineLength = 76;

// The document being written, in the vector that becomes the CFData: the
// vector's size is the room made so far, fUsed the bytes written. Room grows
// by doubling, and large values make room for themselves once.
class Output {
 public:
  void Reserve(size_t more) {
    if (fBytes.size() - fUsed < more) fBytes.resize(std::max(fUsed + more, fBytes.size() * 2));
  }
  // Room for size bytes written through the pointer.
  UInt8* Extend(size_t size) {
    Reserve(size);
    UInt8* at = fBytes.data() + fUsed;
    fUsed += size;
    return at;
  }
  void append(const char* text, size_t size) {
    if (size > 0) std::memcpy(Extend(size), text, size);
  }
  void append(const char* begin, const char* end) { append(begin, static_cast<size_t>(end - begin)); }
  void append(size_t count, char c) {
    if (count > 0) std::memset(Extend(count), c, count);
  }
  Output& operator+=(std::string_view text) {
    append(text.data(), text.size());
    return *this;
  }
  Output& operator+=(char c) {
    *Extend(1) = static_cast<UInt8>(c);
    return *this;
  }
  std::vector<UInt8> Take() {
    fBytes.resize(fUsed);
    // The data keeps no more than a little beyond the document.
    if (fBytes.capacity() - fUsed > 4096 + fUsed / 8) fBytes.shrink_to_fit();
    fUsed = 0;
    return std::move(fBytes);
  }

 private:
  std::vector<UInt8> fBytes;
  size_t fUsed = 0;
};

class Writer {
 public:
  bool Write(CFTypeRef object, int indent, int depth);
  Output out;

 private:
  void Indent(int indent) { out.append(static_cast<size_t>(indent), '\t'); }
  bool AppendEscaped(std::string_view text);
  void WriteData(std::span<const UInt8> bytes, int indent);
  bool WriteDate(CFAbsoluteTime at);
  void WriteReal(double value);
};

// Which bytes the escaping below must look at: 1 for the ones written as a
// reference, 2 for those XML 1.0 cannot carry, 3 for the lead byte of
// U+FFFE and U+FFFF. Everything else, tab and line feed included, is copied.
constexpr std::array<uint8_t, 256> MakeSpecialBytes() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 2;
  table['\t'] = table['\n'] = 0;
  table['&'] = table['<'] = table['>'] = table['\r'] = 1;
  table[0xEF] = 3;
  return table;
}
constexpr std::array<uint8_t, 256> kSpecialBytes = MakeSpecialBytes();

// Where the next byte at or after at that kSpecialBytes marks is, or end.
size_t NextSpecial(const unsigned char* text, size_t at, size_t end) {
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x1F);
  const __m128i tab = _mm_set1_epi8('\t'), lineFeed = _mm_set1_epi8('\n');
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xEF));
  while (end - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    // Bytes up to 0x1F, but for tab and line feed.
    __m128i hit = _mm_cmpeq_epi8(_mm_max_epu8(v, low), low);
    hit = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lineFeed)), hit);
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)));
    hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, lead)));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return at + static_cast<size_t>(__builtin_ctz(mask));
    at += 16;
  }
#endif
  while (at < end && kSpecialBytes[text[at]] == 0) ++at;
  return at;
}

// Texts from this size on are measured before they are written, so that the
// document grows once for them, with kSlack to spare for the tags that follow.
constexpr size_t kLargeText = 4096;
constexpr size_t kSlack = 4096;

// The size of text once escaped (a text that cannot be written gets refused
// while it is written, whatever this says).
size_t EscapedSize(const unsigned char* text, size_t size) {
  size_t escaped = size;
  for (size_t at = NextSpecial(text, 0, size); at < size; at = NextSpecial(text, at + 1, size)) {
    switch (text[at]) {
      case '&': escaped += 4; break;
      case '<':
      case '>': escaped += 3; break;
      case '\r': escaped += 4; break;
      default: break;
    }
  }
  return escaped;
}

// Escapes the text of a <string> or <key>. A carriage return is written as a
// character reference because a reader turns a literal one into a line feed.
// Fails for characters that XML 1.0 cannot carry at all (controls other than
// tab, line feed and carriage return; U+FFFE and U+FFFF).
bool Writer::AppendEscaped(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  out.Reserve(size < kLargeText ? size + 16 : EscapedSize(bytes, size) + kSlack);
  size_t at = 0;
  for (;;) {
    const size_t special = NextSpecial(bytes, at, size);
    out.append(text.data() + at, special - at);
    if (special == size) return true;
    const unsigned char c = bytes[special];
    at = special + 1;
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '\r': out += "&#13;"; continue;
      default: break;
    }
    if (c < 0x20) return false;
    // c is 0xEF. U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8.
    if (special + 2 < size && bytes[special + 1] == 0xBF && (bytes[special + 2] & 0xFE) == 0xBE) return false;
    out += static_cast<char>(c);
  }
}

void Writer::WriteData(std::span<const UInt8> bytes, int indent) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Whole lines of kBase64LineLength characters, each from this many bytes.
  constexpr size_t kLineBytes = kBase64LineLength / 4 * 3;
  static_assert(kBase64LineLength % 4 == 0);
  const size_t encodedLength = (bytes.size() + 2) / 3 * 4;
  const size_t lines = (encodedLength + kBase64LineLength - 1) / kBase64LineLength;
  const auto tabs = static_cast<size_t>(indent);
  out += "<data>\n";
  out.Reserve(encodedLength + lines * (tabs + 1) + kSlack);
  UInt8* to = out.Extend(encodedLength + lines * (tabs + 1));
  const UInt8* from = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    std::memset(to, '\t', tabs);
    to += tabs;
    const size_t lineBytes = std::min(left, kLineBytes);
    const UInt8* const lineEnd = from + lineBytes / 3 * 3;
    for (; from < lineEnd; from += 3) {
      const uint32_t n = (uint32_t{from[0]} << 16) | (uint32_t{from[1]} << 8) | from[2];
      to[0] = static_cast<UInt8>(kAlphabet[(n >> 18) & 63]);
      to[1] = static_cast<UInt8>(kAlphabet[(n >> 12) & 63]);
      to[2] = static_cast<UInt8>(kAlphabet[(n >> 6) & 63]);
      to[3] = static_cast<UInt8>(kAlphabet[n & 63]);
      to += 4;
    }
    if (const size_t rest = lineBytes % 3; rest > 0) {
      // Only the last line ends in a partial group.
      uint32_t n = uint32_t{from[0]} << 16;
      if (rest == 2) n |= uint32_t{from[1]} << 8;
      to[0] = static_cast<UInt8>(kAlphabet[(n >> 18) & 63]);
      to[1] = static_cast<UInt8>(kAlphabet[(n >> 12) & 63]);
      to[2] = static_cast<UInt8>(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
      to[3] = '=';
      to += 4;
      from += rest;
    }
    *to++ = '\n';
    left -= lineBytes;
  }
  Indent(indent);
  out += "</data>\n";
}

// Days since 1970-01-01 to a proleptic Gregorian civil date.
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

bool Writer::WriteDate(CFAbsoluteTime at) {
  // The format has whole seconds only; earlier fractions round down.
  const double whole = std::floor(at);
  // Years 0000 to 9999 fit the four-digit year: roughly +-3.2e11 s of 2001.
  if (!std::isfinite(whole) || std::fabs(whole) > 4.0e11) return false;
  const int64_t unixSeconds = static_cast<int64_t>(whole) + static_cast<int64_t>(kCFAbsoluteTimeIntervalSince1970);
  int64_t days = unixSeconds / 86400;
  int64_t secs = unixSeconds % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  if (year < 0 || year > 9999) return false;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(year),
                              month, day, static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                              static_cast<int>(secs % 60));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return false;
  out += "<date>";
  out.append(text, static_cast<size_t>(n));
  out += "</date>\n";
  return true;
}

void Writer::WriteReal(double value) {
  out += "<real>";
  if (std::isnan(value)) {
    out += "nan";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+infinity" : "-infinity";
  } else {
    // The shortest text that reads back as exactly this value.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
  }
  out += "</real>\n";
}

bool Writer::Write(CFTypeRef object, int indent, int depth) {
  if (object == nullptr) return false;
  Indent(indent);
  switch (CFGetTypeID(object)) {
    case cf::kTypeIDString:
      out += "<string>";
      if (!AppendEscaped(cf::StringUTF8(static_cast<CFStringRef>(object)))) return false;
      out += "</string>\n";
      return true;
    case cf::kTypeIDNumber: {
      const cf::NumberValue value = cf::NumberGetExactValue(static_cast<CFNumberRef>(object));
      if (value.kind == cf::NumberValue::kDouble) {
        WriteReal(value.d);
        return true;
      }
      char text[32];
      const auto result = value.kind == cf::NumberValue::kSigned
                              ? std::to_chars(text, text + sizeof text, value.s)
                              : std::to_chars(text, text + sizeof text, value.u);
      out += "<integer>";
      out.append(text, result.ptr);
      out += "</integer>\n";
      return true;
    }
    case cf::kTypeIDBoolean:
      out += CFBooleanGetValue(static_cast<CFBooleanRef>(object)) ? "<true/>\n" : "<false/>\n";
      return true;
    case cf::kTypeIDData:
      WriteData(cf::DataBytes(static_cast<CFDataRef>(object)), indent);
      return true;
    case cf::kTypeIDDate:
      return WriteDate(CFDateGetAbsoluteTime(static_cast<CFDateRef>(object)));
    case cf::kTypeIDArray: {
      if (depth >= kCFPropertyListMaxDepth) return false;
      const auto values = cf::ArrayValues(static_cast<CFArrayRef>(object));
      if (values.empty()) {
        out += "<array/>\n";
        return true;
      }
      out += "<array>\n";
      for (const auto& value : values) {
        if (!Write(value.get(), indent + 1, depth + 1)) return false;
      }
      Indent(indent);
      out += "</array>\n";
      return true;
    }
    case cf::kTypeIDDictionary: {
      if (depth >= kCFPropertyListMaxDepth) return false;
      std::vector<std::pair<CFStringRef, CFTypeRef>> entries;
      if (!cf::DictionaryGetSortedEntries(static_cast<CFDictionaryRef>(object), &entries)) return false;
      if (entries.empty()) {
        out += "<dict/>\n";
        return true;
      }
      out += "<dict>\n";
      for (const auto& [key, value] : entries) {
        Indent(indent + 1);
        out += "<key>";
        if (!AppendEscaped(cf::StringUTF8(key))) return false;
        out += "</key>\n";
        if (!Write(value, indent + 1, depth + 1)) return false;
      }
      Indent(indent);
      out += "</dict>\n";
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

CFOwned<CFDataRef> CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList) {
  Writer writer;
  writer.out.Reserve(256);
  writer.out += kHeader;
  if (!writer.Write(propertyList, 0, 0)) return nullptr;
  writer.out += kFooter;
  return cf::DataCreate(writer.out.Take());
}
