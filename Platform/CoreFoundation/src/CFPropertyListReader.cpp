// XML property-list reader on expat.
//
// Strict: any XML error, any element but the plist ones, text where no text
// belongs, a malformed number, date or base64 text, a key without a value or
// a value without a key, and a document that is not exactly one <plist> with
// one value reject the whole document.
//
// The documents come from files that other accounts may write, so the reader
// trusts nothing: an entity declaration stops the parse (so nothing can be
// expanded, however it nests), a reference to an undeclared entity stops it
// too, no external entity handler is installed and parameter entities are
// never parsed (so no DTD and no other file is ever opened), and containers
// nest at most kCFPropertyListMaxDepth deep. The parse keeps its own stack of
// open elements and never recurses, so no input can exhaust the C++ stack.

#include "CFInternal.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Kind : uint8_t { kPlist, kArray, kDict, kKey, kString, kInteger, kReal, kDate, kData, kTrue, kFalse };

struct Frame {
  Kind kind;
  // kPlist: the value read; kArray, kDict: the container being filled.
  CFOwned<CFTypeRef> object;
  // kDict: the key read and not yet given a value.
  CFOwned<CFStringRef> key;
};

bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsXMLSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXMLSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A short, printable, single-line rendering of outside text for a reason.
std::string Quote(std::string_view text) {
  constexpr size_t kMax = 40;
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    quoted += (c >= 0x20 && c < 0x7F && c != '"') ? static_cast<char>(c) : '?';
  }
  if (text.size() > kMax) quoted += "...";
  quoted += '"';
  return quoted;
}

// Decimal integers from -2^63 to 2^64-1, optionally signed, nothing else.
CFOwned<CFNumberRef> ParseInteger(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return nullptr;
  uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return nullptr;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return nullptr;
    magnitude = magnitude * 10 + digit;
  }
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kMinMagnitude) return nullptr;
    return cf::NumberCreateSigned(magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                                             : -static_cast<int64_t>(magnitude));
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return cf::NumberCreateUnsigned(magnitude);
  }
  return cf::NumberCreateSigned(static_cast<int64_t>(magnitude));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == y;
         });
}

// Decimal reals as the C locale writes them, and nan, inf and infinity
// (optionally signed, any case).
CFOwned<CFNumberRef> ParseReal(std::string_view text) {
  text = Trim(text);
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '-' || body.front() == '+')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (EqualsNoCase(body, "nan")) return cf::NumberCreateDouble(std::numeric_limits<double>::quiet_NaN());
  if (EqualsNoCase(body, "inf") || EqualsNoCase(body, "infinity")) {
    const double inf = std::numeric_limits<double>::infinity();
    return cf::NumberCreateDouble(negative ? -inf : inf);
  }
  // Only digits, a point and an exponent are left for from_chars, which
  // would otherwise also take its own spellings of nan and infinity.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.')) {
    return nullptr;
  }
  double value = 0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), value);
  if (result.ptr != body.data() + body.size()) return nullptr;
  if (result.ec == std::errc::result_out_of_range) {
    // Well-formed but beyond double's range or below its smallest normal:
    // take the nearest value (infinity, a subnormal or zero), as strtod does
    // in the C locale.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
    if (cLocale == locale_t{}) return nullptr;
    const std::string copy(body);
    value = strtod_l(copy.c_str(), nullptr, cLocale);
  } else if (result.ec != std::errc{}) {
    return nullptr;
  }
  return cf::NumberCreateDouble(negative ? -value : value);
}

// Days from 1970-01-01 to a proleptic Gregorian civil date.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Exactly YYYY-MM-DDTHH:MM:SSZ, in UTC, with every field in range.
CFOwned<CFDateRef> ParseDate(std::string_view text) {
  text = Trim(text);
  static constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kPattern.size()) return nullptr;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool isDigit = text[i] >= '0' && text[i] <= '9';
    if (kPattern[i] == 'd' ? !isDigit : text[i] != kPattern[i]) return nullptr;
  }
  const auto field = [&](size_t at, size_t count) {
    unsigned value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  const unsigned year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const unsigned hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  static constexpr unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return nullptr;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0)) return nullptr;
  const int64_t unixSeconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return CFDateCreate(kCFAllocatorDefault,
                      static_cast<double>(unixSeconds) - kCFAbsoluteTimeIntervalSince1970);
}

// Standard base64 with its padding; whitespace anywhere is skipped.
namespace base64 {
// Table values beyond the 64 digits.
constexpr uint8_t kSpace = 64, kPad = 65, kBad = 66;
constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kBad;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<uint8_t>(i);
    table['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<uint8_t>(52 + i);
  table['+'] = 62;
  table['/'] = 63;
  table['='] = kPad;
  table[' '] = table['\t'] = table['\n'] = table['\r'] = kSpace;
  return table;
}
constexpr std::array<uint8_t, 256> kTable = MakeTable();
}  // namespace base64

// Decodes the text of a <data> element as it arrives, so that a large value
// is never held as text as well. The text is judged as one whole: an error
// is kept until Finish, where the element ends.
class Base64Decoder {
 public:
  void Reset() {
    fBytes = std::vector<UInt8>();
    fUsed = 0;
    fGroup = 0;
    fCount = 0;
    fPadding = 0;
    fBad = false;
  }

  // sizeHint() tells how much more text may plausibly follow (what is left
  // of the document); it is asked only when the value must grow.
  template <class SizeHint>
  void Feed(std::string_view text, const SizeHint& sizeHint) {
    using base64::kTable;
    if (fBad || text.empty()) return;
    // At most three bytes for every four characters.
    const size_t most = text.size() / 4 * 3 + 3;
    if (fBytes.size() - fUsed < most) {
      if (fBytes.capacity() - fUsed < most) {
        // Reserved room costs no memory until it is written: a large value
        // reserves what the rest of the document can hold, once.
        constexpr size_t kLarge = size_t{64} << 10;
        const size_t needed = std::max<size_t>(fBytes.capacity() * 2, fUsed + most);
        const size_t hinted = needed > kLarge ? std::max(needed, fUsed + most + sizeHint() / 4 * 3) : needed;
        try {
          fBytes.reserve(hinted);
        } catch (const std::bad_alloc&) {
          // The hint was only a guess: settle for what is needed now.
          if (hinted == needed) throw;
          fBytes.reserve(needed);
        }
      }
      fBytes.resize(fUsed + most);
    }
    UInt8* out = fBytes.data() + fUsed;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
      // Whole groups of four data characters between group boundaries: the
      // lines of a <data> element are made of them.
      if (fCount == 0 && fPadding == 0) {
        while (n - i >= 4) {
          const uint32_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
          if ((a | b | c | d) >= 64) break;
          const uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
          out[0] = static_cast<UInt8>(bits >> 16);
          out[1] = static_cast<UInt8>(bits >> 8);
          out[2] = static_cast<UInt8>(bits);
          out += 3;
          i += 4;
        }
        if (i >= n) break;
      }
      const uint8_t code = kTable[in[i++]];
      if (code == base64::kSpace) continue;
      if (code == base64::kBad) {
        fBad = true;
        return;
      }
      uint32_t value = code;
      if (code == base64::kPad) {
        // Padding only in the last two places of a group, with at least two
        // characters of data before it.
        if (fCount < 2) {
          fBad = true;
          return;
        }
        ++fPadding;
        value = 0;
      } else if (fPadding > 0) {
        fBad = true;  // data after padding
        return;
      }
      fGroup = (fGroup << 6) | value;
      if (++fCount == 4) {
        *out++ = static_cast<UInt8>(fGroup >> 16);
        if (fPadding < 2) *out++ = static_cast<UInt8>(fGroup >> 8);
        if (fPadding < 1) *out++ = static_cast<UInt8>(fGroup);
        fGroup = 0;
        fCount = 0;
        if (fPadding > 0) fPadding = 3;  // nothing may follow a padded group
      }
    }
    fUsed = static_cast<size_t>(out - fBytes.data());
  }

  // The bytes of the whole text, or false when it is not base64.
  bool Finish(std::vector<UInt8>* bytes) {
    if (fBad || fCount != 0) return false;
    fBytes.resize(fUsed);
    // Keep no more than a little beyond the value for as long as it lives.
    if (fBytes.capacity() - fUsed > 4096 + fUsed / 8) fBytes.shrink_to_fit();
    *bytes = std::move(fBytes);
    Reset();
    return true;
  }

 private:
  std::vector<UInt8> fBytes;  // its size is the room written to; fUsed the bytes decoded
  size_t fUsed = 0;
  uint32_t fGroup = 0;
  int fCount = 0;    // characters in the current group of four
  int fPadding = 0;  // '=' seen
  bool fBad = false;
};

// The text of the open leaf element, grown with realloc (which can move a
// large block by remapping its pages rather than copying it) and handed to a
// string as it stands.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { std::free(fData); }

  void Clear() { fSize = 0; }
  // sizeHint() tells how much more text may plausibly follow (what is left
  // of the document); it is asked only when the text must grow.
  template <class SizeHint>
  void Append(std::string_view text, const SizeHint& sizeHint) {
    if (text.empty()) return;
    if (fCapacity - fSize <= text.size()) Grow(text.size(), sizeHint());
    std::memcpy(fData + fSize, text.data(), text.size());
    fSize += text.size();
  }
  std::string_view View() const { return {fData == nullptr ? "" : fData, fSize}; }
  // The text as a malloc'd, NUL-terminated buffer of View().size() bytes;
  // the buffer is left empty.
  char* Release() {
    if (fData == nullptr) Grow(0, 0);
    char* text = fData;
    text[fSize] = '\0';
    if (fCapacity - fSize > 64 + fSize / 16) {
      // Give back what growing reserved beyond the text.
      if (auto* shrunk = static_cast<char*>(std::realloc(text, fSize + 1))) text = shrunk;
    }
    fData = nullptr;
    fSize = fCapacity = 0;
    return text;
  }

 private:
  void Grow(size_t more, size_t sizeHint) {
    // Twice the room, or for a large text at once what the rest of the
    // document can hold (its character data is rarely longer than its bytes),
    // so that a large value is not copied over and over as it grows.
    constexpr size_t kLarge = size_t{64} << 10;
    size_t capacity = std::max<size_t>(64, fCapacity * 2);
    if (capacity < fSize + more + 1) capacity = fSize + more + 1;
    const size_t needed = capacity;
    if (capacity > kLarge) capacity = std::max(capacity, fSize + sizeHint + 1);
    auto* grown = static_cast<char*>(std::realloc(fData, capacity));
    if (grown == nullptr && capacity > needed) {
      // The hint was only a guess: settle for what is needed now.
      capacity = needed;
      grown = static_cast<char*>(std::realloc(fData, capacity));
    }
    if (grown == nullptr) throw std::bad_alloc();
    fData = grown;
    fCapacity = capacity;
  }

  char* fData = nullptr;
  size_t fSize = 0;
  size_t fCapacity = 0;
};

class Reader {
 public:
  Reader(XML_Parser parser, CFOptionFlags option, size_t documentSize)
      : fParser(parser),
        fDocumentSize(documentSize),
        fMutableContainers((option & (kCFPropertyListMutableContainers | kCFPropertyListMutableContainersAndLeaves)) != 0),
        fMutableLeaves((option & kCFPropertyListMutableContainersAndLeaves) != 0) {}

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<Reader*>(self)->Start(name);
  }
  static void XMLCALL OnEnd(void* self, const XML_Char*) { static_cast<Reader*>(self)->End(); }
  static void XMLCALL OnText(void* self, const XML_Char* text, int length) {
    static_cast<Reader*>(self)->Text(std::string_view(text, static_cast<size_t>(length)));
  }
  static void XMLCALL OnEntityDecl(void* self, const XML_Char* name, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(self)->Fail("entity declaration " + Quote(name) + " is not allowed");
  }
  static void XMLCALL OnSkippedEntity(void* self, const XML_Char* name, int) {
    static_cast<Reader*>(self)->Fail("reference to undeclared entity " + Quote(name));
  }

  void Fail(std::string reason) {
    if (!fError.empty()) return;
    fError = "line " + std::to_string(XML_GetCurrentLineNumber(fParser)) + ": " + std::move(reason);
    XML_StopParser(fParser, XML_FALSE);
  }
  bool Failed() const { return !fError.empty(); }
  const std::string& Error() const { return fError; }
  // The value of a complete document, or null.
  CFOwned<CFTypeRef> TakeResult() { return std::move(fResult); }

 private:
  static bool LeafKind(std::string_view name, Kind* kind) {
    static constexpr std::pair<std::string_view, Kind> kLeaves[] = {
        {"string", Kind::kString}, {"integer", Kind::kInteger}, {"real", Kind::kReal},
        {"date", Kind::kDate},     {"data", Kind::kData},       {"true", Kind::kTrue},
        {"false", Kind::kFalse},
    };
    for (const auto& [leafName, leafKind] : kLeaves) {
      if (name == leafName) {
        *kind = leafKind;
        return true;
      }
    }
    return false;
  }

  void Start(std::string_view name) {
    if (Failed()) return;
    if (fStack.empty()) {
      if (name != "plist") return Fail("the root element is <" + std::string(name) + ">, not <plist>");
      fStack.push_back(Frame{Kind::kPlist, nullptr, nullptr});
      return;
    }
    Frame& parent = fStack.back();
    switch (parent.kind) {
      case Kind::kPlist:
        if (parent.object) return Fail("<plist> holds more than one value");
        if (name == "key") return Fail("<key> outside a <dict>");
        break;
      case Kind::kArray:
        if (name == "key") return Fail("<key> outside a <dict>");
        break;
      case Kind::kDict:
        if (name == "key") {
          if (parent.key) return Fail("key " + Quote(cf::StringUTF8(parent.key)) + " has no value");
          fText.Clear();
          fStack.push_back(Frame{Kind::kKey, nullptr, nullptr});
          return;
        }
        if (!parent.key) return Fail("<" + std::string(name) + "> in a <dict> without a <key>");
        break;
      default:
        return Fail("<" + std::string(name) + "> inside an element that holds no elements");
    }
    Kind kind;
    if (name == "array" || name == "dict") {
      if (fContainerDepth >= kCFPropertyListMaxDepth) {
        return Fail("containers nest deeper than " + std::to_string(kCFPropertyListMaxDepth) + " levels");
      }
      ++fContainerDepth;
      if (name == "array") {
        CFOwned<CFTypeRef> array = fMutableContainers ? CFOwned<CFTypeRef>(cf::ArrayCreateMutable({}))
                                                      : CFOwned<CFTypeRef>(cf::ArrayCreate({}));
        fStack.push_back(Frame{Kind::kArray, std::move(array), nullptr});
      } else {
        CFOwned<CFTypeRef> dict = fMutableContainers ? CFOwned<CFTypeRef>(cf::DictionaryCreateMutable({}))
                                                     : CFOwned<CFTypeRef>(cf::DictionaryCreate({}));
        fStack.push_back(Frame{Kind::kDict, std::move(dict), nullptr});
      }
    } else if (LeafKind(name, &kind)) {
      fText.Clear();
      if (kind == Kind::kData) fBase64.Reset();
      fStack.push_back(Frame{kind, nullptr, nullptr});
    } else {
      Fail("unknown element <" + std::string(name) + ">");
    }
  }

  void Text(std::string_view text) {
    if (Failed() || fStack.empty()) return;
    switch (fStack.back().kind) {
      case Kind::kKey:
      case Kind::kString:
      case Kind::kInteger:
      case Kind::kReal:
      case Kind::kDate:
        fText.Append(text, [this] { return BytesLeft(); });
        return;
      case Kind::kData:
        fBase64.Feed(text, [this] { return BytesLeft(); });
        return;
      default:
        if (!Trim(text).empty()) Fail("text " + Quote(Trim(text)) + " where no text belongs");
    }
  }

  // Bytes of the document after the current event.
  size_t BytesLeft() const {
    const XML_Index at = XML_GetCurrentByteIndex(fParser);
    if (at < 0 || static_cast<uint64_t>(at) >= fDocumentSize) return 0;
    return fDocumentSize - static_cast<size_t>(at);
  }

  CFOwned<CFTypeRef> MakeLeaf(Kind kind) {
    switch (kind) {
      case Kind::kString: {
        // The text moves into the string: no copy of a large value.
        const size_t size = fText.View().size();
        return cf::StringCreateAdopting(fText.Release(), size, fMutableLeaves);
      }
      case Kind::kInteger:
        if (auto number = ParseInteger(fText.View())) return number;
        Fail("malformed <integer> " + Quote(fText.View()));
        return nullptr;
      case Kind::kReal:
        if (auto number = ParseReal(fText.View())) return number;
        Fail("malformed <real> " + Quote(fText.View()));
        return nullptr;
      case Kind::kDate:
        if (auto date = ParseDate(fText.View())) return date;
        Fail("malformed <date> " + Quote(fText.View()));
        return nullptr;
      case Kind::kData: {
        std::vector<UInt8> bytes;
        if (!fBase64.Finish(&bytes)) {
          Fail("malformed base64 in <data>");
          return nullptr;
        }
        if (fMutableLeaves) return cf::DataCreateMutable(std::move(bytes));
        return cf::DataCreate(std::move(bytes));
      }
      case Kind::kTrue:
        return CFOwned<CFTypeRef>::retain(kCFBooleanTrue);
      case Kind::kFalse:
        return CFOwned<CFTypeRef>::retain(kCFBooleanFalse);
      default:
        return nullptr;
    }
  }

  void End() {
    if (Failed() || fStack.empty()) return;
    Frame frame = std::move(fStack.back());
    fStack.pop_back();
    CFOwned<CFTypeRef> value;
    switch (frame.kind) {
      case Kind::kPlist:
        if (!frame.object) return Fail("<plist> holds no value");
        fResult = std::move(frame.object);
        return;
      case Kind::kKey: {
        // Expat hands over valid UTF-8 only, so this cannot fail.
        auto key = cf::StringCreate(fText.View());
        if (!key) return Fail("key is not valid text");
        fStack.back().key = std::move(key);
        return;
      }
      case Kind::kDict:
        if (frame.key) return Fail("key " + Quote(cf::StringUTF8(frame.key)) + " has no value");
        --fContainerDepth;
        value = std::move(frame.object);
        break;
      case Kind::kArray:
        --fContainerDepth;
        value = std::move(frame.object);
        break;
      default:
        value = MakeLeaf(frame.kind);
        if (!value) {
          if (!Failed()) Fail("cannot make the value of an element");
          return;
        }
        break;
    }
    Frame& parent = fStack.back();
    switch (parent.kind) {
      case Kind::kPlist:
        parent.object = std::move(value);
        break;
      case Kind::kArray:
        cf::ArrayAppendOwned(static_cast<CFArrayRef>(parent.object.get()), std::move(value));
        break;
      case Kind::kDict:
        // A repeated key takes the later value.
        cf::DictionaryInsertOwned(static_cast<CFDictionaryRef>(parent.object.get()), std::move(parent.key),
                                  std::move(value));
        parent.key.reset();
        break;
      default:
        break;
    }
  }

  XML_Parser fParser;
  const size_t fDocumentSize;
  const bool fMutableContainers;
  const bool fMutableLeaves;
  std::vector<Frame> fStack;
  int fContainerDepth = 0;
  TextBuffer fText;  // text of the open leaf element, but for <data>
  Base64Decoder fBase64;  // what the open <data> element holds
  std::string fError;
  CFOwned<CFTypeRef> fResult;
};

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

CFOwned<CFPropertyListRef> Refuse(CFOwned<CFStringRef>* errorString, const std::string& reason) {
  if (errorString != nullptr) *errorString = cf::StringCreate(reason);
  return nullptr;
}

}  // namespace

CFOwned<CFPropertyListRef> CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData,
                                                           CFOptionFlags mutabilityOption,
                                                           CFOwned<CFStringRef>* errorString) {
  if (errorString != nullptr) errorString->reset();
  if (xmlData == nullptr) return Refuse(errorString, "no data");
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) return Refuse(errorString, "out of memory");
  // Never read a DTD or any other outside entity.
  if (XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER) == 0) {
    return Refuse(errorString, "cannot configure the XML parser");
  }

  const std::span<const UInt8> bytes = cf::DataBytes(xmlData);
  Reader reader(parser.get(), mutabilityOption, bytes.size());
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), Reader::OnStart, Reader::OnEnd);
  XML_SetCharacterDataHandler(parser.get(), Reader::OnText);
  XML_SetEntityDeclHandler(parser.get(), Reader::OnEntityDecl);
  XML_SetSkippedEntityHandler(parser.get(), Reader::OnSkippedEntity);

  if (bytes.empty()) return Refuse(errorString, "empty document");
  // XML_Parse takes an int length: feed large documents in pieces.
  constexpr size_t kChunk = size_t{1} << 30;
  size_t at = 0;
  for (;;) {
    const size_t length = std::min(kChunk, bytes.size() - at);
    const bool last = at + length == bytes.size();
    const auto* text = reinterpret_cast<const char*>(bytes.data() + at);
    if (XML_Parse(parser.get(), text, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      if (reader.Failed()) return Refuse(errorString, reader.Error());
      const XML_Error code = XML_GetErrorCode(parser.get());
      return Refuse(errorString, "line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) +
                                     ": XML error: " + XML_ErrorString(code));
    }
    if (reader.Failed()) return Refuse(errorString, reader.Error());
    at += length;
    if (last) break;
  }
  CFOwned<CFTypeRef> result = reader.TakeResult();
  if (!result) return Refuse(errorString, "no <plist> value");
  return result;
}
