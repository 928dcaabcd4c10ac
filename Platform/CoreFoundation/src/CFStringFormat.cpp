// Formatted strings: printf conversions plus %@ for Core Foundation objects.

#include "CFObjects.h"

#include <Base/CLocale.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Length { kNone, kHH, kH, kL, kLL, kZ, kJ, kT, kBigL };

// Appends text padded to width (counted in characters) as the flags say.
void AppendPadded(std::string& out, std::string_view text, int width, bool leftAlign) {
  size_t characters = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  size_t pad = width > 0 && static_cast<size_t>(width) > characters ? width - characters : 0;
  if (!leftAlign) out.append(pad, ' ');
  out += text;
  if (leftAlign) out.append(pad, ' ');
}

// Cuts valid UTF-8 text to at most maxCharacters characters.
std::string_view CutToCharacters(std::string_view text, int maxCharacters) {
  if (maxCharacters < 0) return text;
  size_t i = 0;
  for (int n = 0; n < maxCharacters && i < text.size(); ++n) cf::NextCodePoint(text, i);
  return text.substr(0, i);
}

// A C string argument: UTF-8 when it is valid UTF-8, else Mac OS Roman (the
// platform's traditional C-string encoding), so that no byte is lost.
std::string CStringArgument(const char* bytes, int precision) {
  size_t size = precision >= 0 ? strnlen(bytes, static_cast<size_t>(precision)) : std::strlen(bytes);
  std::string_view raw(bytes, size);
  if (cf::IsValidUTF8(raw)) return std::string(raw);
  // A precision may have cut a UTF-8 character in two: drop the fragment.
  if (precision >= 0) {
    std::string_view whole(bytes, std::strlen(bytes));
    if (cf::IsValidUTF8(whole)) {
      size_t end = size;
      while (end > 0 && (static_cast<unsigned char>(raw[end]) & 0xC0) == 0x80) --end;
      return std::string(raw.substr(0, end));
    }
  }
  std::string text;
  cf::DecodeToUTF8(reinterpret_cast<const UInt8*>(raw.data()), raw.size(), kCFStringEncodingMacRoman, text);
  return text;
}

// Numbers follow the platform's fixed rule, not the user's locale: a point
// as the decimal mark and no grouping, so that "48.0 kHz" reads the same on
// every machine and a number written here reads back as the same number.
template <class T>
void AppendNumber(std::string& out, const std::string& directive, int width, int precision, T value) {
  const base::CLocaleScope fixedRule;
  auto print = [&](char* buffer, size_t size) {
    if (width >= 0 && precision >= 0) return std::snprintf(buffer, size, directive.c_str(), width, precision, value);
    if (width >= 0) return std::snprintf(buffer, size, directive.c_str(), width, value);
    if (precision >= 0) return std::snprintf(buffer, size, directive.c_str(), precision, value);
    return std::snprintf(buffer, size, directive.c_str(), value);
  };
  char small[128];
  int n = print(small, sizeof small);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  print(big.data(), big.size());
  out.append(big.data(), static_cast<size_t>(n));
}

// How an argument is taken from the list.
enum class ArgType { kNone, kInt, kLong, kLongLong, kSize, kIntMax, kPtrDiff, kDouble, kLongDouble, kPointer };

struct Arg {
  ArgType type = ArgType::kNone;
  long long i = 0;  // every integer type, as its bits
  double d = 0;
  long double ld = 0;
  const void* p = nullptr;
};

// One conversion of the format, parsed.
struct Conversion {
  size_t start = 0, end = 0;  // the conversion's text in the format
  std::string flags;
  bool leftAlign = false;
  int width = -1, precision = -1;
  int widthArg = 0, precisionArg = 0;  // 1-based argument numbers of '*', 0 for none
  Length length = Length::kNone;
  char conversion = 0;
  int arg = 0;  // 1-based argument number of the value, 0 for none
};

ArgType TypeFor(char conversion, Length length) {
  switch (conversion) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c': case 'C':
      switch (length) {
        case Length::kL: return ArgType::kLong;
        case Length::kLL: return ArgType::kLongLong;
        case Length::kZ: return ArgType::kSize;
        case Length::kJ: return ArgType::kIntMax;
        case Length::kT: return ArgType::kPtrDiff;
        default: return ArgType::kInt;
      }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      return length == Length::kBigL ? ArgType::kLongDouble : ArgType::kDouble;
    case 's': case 'p': case '@': case 'n':
      return ArgType::kPointer;
    default:
      return ArgType::kNone;
  }
}

// Reads "123$" at format[i]; on success returns 123 and moves i past '$'.
int ReadPosition(std::string_view format, size_t& i) {
  size_t j = i;
  int n = 0;
  while (j < format.size() && format[j] >= '0' && format[j] <= '9' && n < 100000) n = n * 10 + (format[j++] - '0');
  if (j == i || j >= format.size() || format[j] != '$' || n == 0) return 0;
  i = j + 1;
  return n;
}

int ReadNumber(std::string_view format, size_t& i) {
  int n = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    if (n < 100000) n = n * 10 + (format[i] - '0');
    ++i;
  }
  return n;
}

// Parses the conversion starting at format[start] ('%'). Arguments without an
// explicit position take the next one in order (nextArg).
bool ParseConversion(std::string_view format, size_t start, int& nextArg, Conversion& c) {
  const size_t n = format.size();
  size_t i = start + 1;
  c = Conversion{};
  c.start = start;
  int position = ReadPosition(format, i);
  while (i < n && std::strchr("-+ #0'", format[i]) != nullptr) {
    if (format[i] == '-') c.leftAlign = true;
    if (format[i] != '\'') c.flags += format[i];
    ++i;
  }
  if (i < n && format[i] == '*') {
    ++i;
    int p = ReadPosition(format, i);
    c.widthArg = p != 0 ? p : ++nextArg;
  } else if (i < n && format[i] >= '0' && format[i] <= '9') {
    c.width = ReadNumber(format, i);
  }
  if (i < n && format[i] == '.') {
    ++i;
    if (i < n && format[i] == '*') {
      ++i;
      int p = ReadPosition(format, i);
      c.precisionArg = p != 0 ? p : ++nextArg;
    } else {
      c.precision = ReadNumber(format, i);
    }
  }
  if (i < n) {
    switch (format[i]) {
      case 'h':
        ++i, c.length = Length::kH;
        if (i < n && format[i] == 'h') ++i, c.length = Length::kHH;
        break;
      case 'l':
        ++i, c.length = Length::kL;
        if (i < n && format[i] == 'l') ++i, c.length = Length::kLL;
        break;
      case 'q': ++i, c.length = Length::kLL; break;
      case 'z': ++i, c.length = Length::kZ; break;
      case 'j': ++i, c.length = Length::kJ; break;
      case 't': ++i, c.length = Length::kT; break;
      case 'L': ++i, c.length = Length::kBigL; break;
      default: break;
    }
  }
  if (i >= n) return false;
  c.conversion = format[i++];
  c.end = i;
  if (c.conversion != '%' && TypeFor(c.conversion, c.length) != ArgType::kNone)
    c.arg = position != 0 ? position : ++nextArg;
  return true;
}

// The list goes by pointer so that every call takes the next argument on
// every ABI (va_list is an array on some and a struct on others).
Arg Fetch(ArgType type, va_list* args) {
  Arg a;
  a.type = type;
  switch (type) {
    case ArgType::kInt: a.i = va_arg(*args, int); break;
    case ArgType::kLong: a.i = va_arg(*args, long); break;
    case ArgType::kLongLong: a.i = va_arg(*args, long long); break;
    case ArgType::kSize: a.i = static_cast<long long>(va_arg(*args, size_t)); break;
    case ArgType::kIntMax: a.i = static_cast<long long>(va_arg(*args, intmax_t)); break;
    case ArgType::kPtrDiff: a.i = static_cast<long long>(va_arg(*args, ptrdiff_t)); break;
    case ArgType::kDouble: a.d = va_arg(*args, double); break;
    case ArgType::kLongDouble: a.ld = va_arg(*args, long double); break;
    case ArgType::kPointer: a.p = va_arg(*args, const void*); break;
    case ArgType::kNone: break;
  }
  return a;
}

void Render(std::string& out, const Conversion& c, const std::vector<Arg>& args) {
  auto arg = [&](int index) -> const Arg* {
    return index > 0 && static_cast<size_t>(index) <= args.size() && args[index - 1].type != ArgType::kNone
               ? &args[index - 1]
               : nullptr;
  };
  int width = c.width;
  int precision = c.precision;
  bool leftAlign = c.leftAlign;
  std::string flags = c.flags;
  if (c.widthArg != 0) {
    const Arg* w = arg(c.widthArg);
    width = w != nullptr ? static_cast<int>(w->i) : -1;
    if (width < -100000 || width > 100000) width = -1;
    if (width < 0 && w != nullptr) {
      leftAlign = true;
      flags += '-';
      width = -width;
    }
  }
  if (c.precisionArg != 0) {
    const Arg* p = arg(c.precisionArg);
    precision = p != nullptr ? static_cast<int>(p->i) : -1;
    if (precision > 100000) precision = 100000;
    if (precision < 0) precision = -1;
  }
  if (width > 100000) width = 100000;

  if (c.conversion == '%') {
    out += '%';
    return;
  }
  const Arg* value = arg(c.arg);
  if (value == nullptr) return;  // an argument the format never typed: nothing to show
  // The printf form of the conversion, with '*' for a given width/precision.
  std::string directive = "%" + flags + (width >= 0 ? "*" : "") + (precision >= 0 ? ".*" : "");
  const long long bits = value->i;
  switch (c.conversion) {
    case 'd':
    case 'i': {
      long long v;
      switch (c.length) {
        case Length::kHH: v = static_cast<signed char>(bits); break;
        case Length::kH: v = static_cast<short>(bits); break;
        case Length::kNone: v = static_cast<int>(bits); break;
        default: v = bits; break;
      }
      AppendNumber(out, directive + "lld", width, precision, v);
      break;
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
      unsigned long long v;
      switch (c.length) {
        case Length::kHH: v = static_cast<unsigned char>(bits); break;
        case Length::kH: v = static_cast<unsigned short>(bits); break;
        case Length::kNone: v = static_cast<unsigned>(bits); break;
        default: v = static_cast<unsigned long long>(bits); break;
      }
      AppendNumber(out, directive + "ll" + c.conversion, width, precision, v);
      break;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (value->type == ArgType::kLongDouble)
        AppendNumber(out, directive + "L" + c.conversion, width, precision, value->ld);
      else
        AppendNumber(out, directive + c.conversion, width, precision, value->d);
      break;
    case 'c': {
      auto byte = static_cast<unsigned char>(bits);
      std::string text;
      cf::DecodeToUTF8(&byte, 1, kCFStringEncodingMacRoman, text);
      AppendPadded(out, text, width, leftAlign);
      break;
    }
    case 'C': {  // one UTF-16 code unit
      auto unit = static_cast<char32_t>(static_cast<uint16_t>(bits));
      std::string text;
      cf::AppendUTF8(text, (unit >= 0xD800 && unit <= 0xDFFF) ? U'\uFFFD' : unit);
      AppendPadded(out, text, width, leftAlign);
      break;
    }
    case 's': {
      const char* s = static_cast<const char*>(value->p);
      std::string text = s != nullptr ? CStringArgument(s, precision) : std::string("(null)");
      AppendPadded(out, text, width, leftAlign);
      break;
    }
    case 'p':
      AppendNumber(out, directive + "p", width, -1, value->p);
      break;
    case '@': {
      std::string text;
      cf::AppendDescription(text, static_cast<CFTypeRef>(value->p));
      AppendPadded(out, CutToCharacters(text, precision), width, leftAlign);
      break;
    }
    case 'n':
      // Writing through an argument is never wanted from a format: the
      // argument is taken and nothing is stored.
      break;
    default:
      break;
  }
}

// The kind of an argument as a format reads it: its type, and for pointers
// what it points to (a C string, an object, anything), which a pointer
// conversion of another letter would misread.
struct ArgKind {
  ArgType type = ArgType::kNone;
  char pointee = 0;
  bool operator==(const ArgKind&) const = default;
};

ArgKind KindFor(char conversion, Length length) {
  const ArgType type = TypeFor(conversion, length);
  return {type, type == ArgType::kPointer ? conversion : '\0'};
}

// Every conversion of the format, and the kind of every argument, by
// position. *consistent (when given) turns false when two conversions read
// one argument as different kinds.
void ParseFormat(std::string_view format, std::vector<Conversion>& conversions, std::vector<ArgKind>& kinds,
                 bool* consistent = nullptr) {
  int nextArg = 0;
  auto need = [&](int index, ArgKind kind) {
    if (index <= 0) return;
    if (kinds.size() < static_cast<size_t>(index)) kinds.resize(static_cast<size_t>(index));
    ArgKind& known = kinds[index - 1];
    if (known.type == ArgType::kNone) known = kind;
    else if (consistent != nullptr && kind.type != ArgType::kNone && !(known == kind)) *consistent = false;
  };
  for (size_t i = format.find('%'); i != std::string_view::npos; i = format.find('%', i)) {
    Conversion c;
    if (!ParseConversion(format, i, nextArg, c)) break;  // a lone '%' at the end stays as text
    need(c.widthArg, {ArgType::kInt, 0});
    need(c.precisionArg, {ArgType::kInt, 0});
    need(c.arg, KindFor(c.conversion, c.length));
    conversions.push_back(c);
    i = c.end;
  }
}

// Formats in two passes: the first parses every conversion and learns the
// type of every argument (so "%2$@ %1$s" works), then the arguments are
// taken in order and the conversions rendered.
std::string Format(std::string_view format, va_list* list) {
  std::vector<Conversion> conversions;
  std::vector<ArgKind> kinds;
  ParseFormat(format, conversions, kinds);
  std::vector<ArgType> types;
  types.reserve(kinds.size());
  for (const ArgKind& kind : kinds) types.push_back(kind.type);
  // Arguments are taken up to the first one that no conversion types: its
  // size is unknown, so nothing after it can be reached.
  std::vector<Arg> args;
  args.reserve(types.size());
  for (ArgType type : types) {
    if (type == ArgType::kNone) break;
    args.push_back(Fetch(type, list));
  }

  std::string out;
  out.reserve(format.size() + 16);
  size_t at = 0;
  for (const Conversion& c : conversions) {
    out.append(format.substr(at, c.start - at));
    if (c.conversion == '%' || TypeFor(c.conversion, c.length) != ArgType::kNone)
      Render(out, c, args);
    else
      out.append(format.substr(c.start, c.end - c.start));  // not a conversion: kept as it stands
    at = c.end;
  }
  out.append(format.substr(at));
  return out;
}

}  // namespace

CFOwned<CFStringRef> CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format,
                                                         va_list arguments) {
  CF_ASSERT_TYPE(format, cf::kTypeIDString);
  va_list copy;
  va_copy(copy, arguments);
  std::string text = Format(cf::StringUTF8(format), &copy);
  va_end(copy);
  return cf::StringCreate(text);
}

CFOwned<CFStringRef> CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                             CFStringRef format, ...) {
  va_list arguments;
  va_start(arguments, format);
  CFOwned<CFStringRef> result = CFStringCreateWithFormatAndArguments(alloc, formatOptions, format, arguments);
  va_end(arguments);
  return result;
}

Boolean CFStringStandInFormatsTakeSameArguments(CFStringRef format, CFStringRef reference) {
  CF_ASSERT_TYPE(format, cf::kTypeIDString);
  CF_ASSERT_TYPE(reference, cf::kTypeIDString);
  std::vector<Conversion> conversions;
  std::vector<ArgKind> formatKinds, referenceKinds;
  bool consistent = true;
  ParseFormat(cf::StringUTF8(format), conversions, formatKinds, &consistent);
  ParseFormat(cf::StringUTF8(reference), conversions, referenceKinds, &consistent);
  return consistent && formatKinds == referenceKinds;
}
