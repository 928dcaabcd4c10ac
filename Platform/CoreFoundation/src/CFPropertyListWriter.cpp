// XML property-list writer: the platform's published XML format, one element
// per line, tab indentation, dictionary keys sorted.
//
// Anything the format cannot carry faithfully makes the whole call fail
// rather than produce a file that no reader accepts or that reads back as
// something else: objects of other types, non-string keys, nesting deeper
// than kCFPropertyListMaxDepth (which also stops a container that holds
// itself), characters XML 1.0 cannot hold, and dates outside years 0-9999.

#include "CFInternal.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";

// Base64 characters per line inside <data>.
constexpr size_t kBase64LineLength = 76;

class Writer {
 public:
  bool Write(CFTypeRef object, int indent, int depth);
  std::string out;

 private:
  void Indent(int indent) { out.append(static_cast<size_t>(indent), '\t'); }
  bool AppendEscaped(std::string_view text);
  void WriteData(std::span<const UInt8> bytes, int indent);
  bool WriteDate(CFAbsoluteTime at);
  void WriteReal(double value);
};

// Escapes the text of a <string> or <key>. A carriage return is written as a
// character reference because a reader turns a literal one into a line feed.
// Fails for characters that XML 1.0 cannot carry at all (controls other than
// tab, line feed and carriage return; U+FFFE and U+FFFF).
bool Writer::AppendEscaped(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '\r': out += "&#13;"; continue;
      case '\t':
      case '\n': out += static_cast<char>(c); continue;
      default: break;
    }
    if (c < 0x20) return false;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return false;
    }
    out += static_cast<char>(c);
  }
  return true;
}

void Writer::WriteData(std::span<const UInt8> bytes, int indent) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    encoded += kAlphabet[(n >> 18) & 63];
    encoded += kAlphabet[(n >> 12) & 63];
    encoded += kAlphabet[(n >> 6) & 63];
    encoded += kAlphabet[n & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    encoded += kAlphabet[(n >> 18) & 63];
    encoded += kAlphabet[(n >> 12) & 63];
    encoded += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    encoded += '=';
  }
  out += "<data>\n";
  for (size_t at = 0; at < encoded.size(); at += kBase64LineLength) {
    Indent(indent);
    out.append(encoded, at, kBase64LineLength);
    out += '\n';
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
  writer.out.reserve(256);
  writer.out += kHeader;
  if (!writer.Write(propertyList, 0, 0)) return nullptr;
  writer.out += kFooter;
  return cf::DataCreate(std::vector<UInt8>(writer.out.begin(), writer.out.end()));
}
