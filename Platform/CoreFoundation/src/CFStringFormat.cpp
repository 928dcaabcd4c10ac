// Formatted strings: printf conversions plus %@ for Core Foundation objects.

#include "CFObjects.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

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

template <class T>
void AppendNumber(std::string& out, const std::string& spec, int width, int precision, T value) {
  char small[128];
  int n;
  if (width >= 0 && precision >= 0)
    n = std::snprintf(small, sizeof small, spec.c_str(), width, precision, value);
  else if (width >= 0)
    n = std::snprintf(small, sizeof small, spec.c_str(), width, value);
  else if (precision >= 0)
    n = std::snprintf(small, sizeof small, spec.c_str(), precision, value);
  else
    n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  if (width >= 0 && precision >= 0)
    std::snprintf(big.data(), big.size(), spec.c_str(), width, precision, value);
  else if (width >= 0)
    std::snprintf(big.data(), big.size(), spec.c_str(), width, value);
  else if (precision >= 0)
    std::snprintf(big.data(), big.size(), spec.c_str(), precision, value);
  else
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
  out.append(big.data(), static_cast<size_t>(n));
}

std::string Format(std::string_view format, va_list args) {
  std::string out;
  out.reserve(format.size() + 16);
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    char c = format[i];
    if (c != '%') {
      size_t next = format.find('%', i);
      if (next == std::string_view::npos) next = n;
      out.append(format.substr(i, next - i));
      i = next;
      continue;
    }
    const size_t start = i++;
    // Flags.
    std::string flags;
    bool leftAlign = false;
    while (i < n && std::strchr("-+ #0'", format[i]) != nullptr) {
      if (format[i] == '-') leftAlign = true;
      if (format[i] != '\'') flags += format[i];
      ++i;
    }
    // Width.
    int width = -1;
    if (i < n && format[i] == '*') {
      width = va_arg(args, int);
      if (width < 0) {
        leftAlign = true;
        flags += '-';
        width = -width;
      }
      ++i;
    } else {
      while (i < n && format[i] >= '0' && format[i] <= '9') {
        width = (width < 0 ? 0 : width) * 10 + (format[i] - '0');
        if (width > 100000) width = 100000;
        ++i;
      }
    }
    // Precision.
    int precision = -1;
    if (i < n && format[i] == '.') {
      ++i;
      precision = 0;
      if (i < n && format[i] == '*') {
        precision = va_arg(args, int);
        ++i;
      } else {
        while (i < n && format[i] >= '0' && format[i] <= '9') {
          precision = precision * 10 + (format[i] - '0');
          if (precision > 100000) precision = 100000;
          ++i;
        }
      }
    }
    // Length modifier.
    Length length = Length::kNone;
    if (i < n) {
      switch (format[i]) {
        case 'h':
          ++i;
          length = Length::kH;
          if (i < n && format[i] == 'h') ++i, length = Length::kHH;
          break;
        case 'l':
          ++i;
          length = Length::kL;
          if (i < n && format[i] == 'l') ++i, length = Length::kLL;
          break;
        case 'q': ++i, length = Length::kLL; break;
        case 'z': ++i, length = Length::kZ; break;
        case 'j': ++i, length = Length::kJ; break;
        case 't': ++i, length = Length::kT; break;
        case 'L': ++i, length = Length::kBigL; break;
        default: break;
      }
    }
    if (i >= n) {  // a lone '%' at the end stays as it stands
      out.append(format.substr(start));
      break;
    }
    const char conversion = format[i++];
    // The printf form of the conversion, with '*' for a given width/precision.
    std::string spec = "%" + flags + (width >= 0 ? "*" : "") + (precision >= 0 ? ".*" : "");
    switch (conversion) {
      case '%':
        out += '%';
        break;
      case 'd':
      case 'i': {
        long long v;
        switch (length) {
          case Length::kHH: v = static_cast<signed char>(va_arg(args, int)); break;
          case Length::kH: v = static_cast<short>(va_arg(args, int)); break;
          case Length::kL: v = va_arg(args, long); break;
          case Length::kLL: v = va_arg(args, long long); break;
          case Length::kZ: v = static_cast<long long>(va_arg(args, ptrdiff_t)); break;
          case Length::kJ: v = static_cast<long long>(va_arg(args, intmax_t)); break;
          case Length::kT: v = static_cast<long long>(va_arg(args, ptrdiff_t)); break;
          default: v = va_arg(args, int); break;
        }
        AppendNumber(out, spec + "lld", width, precision, v);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long v;
        switch (length) {
          case Length::kHH: v = static_cast<unsigned char>(va_arg(args, unsigned)); break;
          case Length::kH: v = static_cast<unsigned short>(va_arg(args, unsigned)); break;
          case Length::kL: v = va_arg(args, unsigned long); break;
          case Length::kLL: v = va_arg(args, unsigned long long); break;
          case Length::kZ: v = va_arg(args, size_t); break;
          case Length::kJ: v = static_cast<unsigned long long>(va_arg(args, uintmax_t)); break;
          case Length::kT: v = static_cast<unsigned long long>(va_arg(args, ptrdiff_t)); break;
          default: v = va_arg(args, unsigned); break;
        }
        AppendNumber(out, spec + "ll" + conversion, width, precision, v);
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
        if (length == Length::kBigL)
          AppendNumber(out, spec + "L" + conversion, width, precision, va_arg(args, long double));
        else
          AppendNumber(out, spec + conversion, width, precision, va_arg(args, double));
        break;
      case 'c': {
        auto byte = static_cast<unsigned char>(va_arg(args, int));
        std::string text;
        cf::DecodeToUTF8(&byte, 1, kCFStringEncodingMacRoman, text);
        AppendPadded(out, text, width, leftAlign);
        break;
      }
      case 'C': {  // one UTF-16 code unit
        auto unit = static_cast<char32_t>(static_cast<uint16_t>(va_arg(args, unsigned)));
        std::string text;
        cf::AppendUTF8(text, (unit >= 0xD800 && unit <= 0xDFFF) ? U'\uFFFD' : unit);
        AppendPadded(out, text, width, leftAlign);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        std::string text = s != nullptr ? CStringArgument(s, precision) : std::string("(null)");
        AppendPadded(out, text, width, leftAlign);
        break;
      }
      case 'p':
        AppendNumber(out, spec + "p", width, -1, va_arg(args, void*));
        break;
      case '@': {
        CFTypeRef object = va_arg(args, CFTypeRef);
        std::string text;
        cf::AppendDescription(text, object);
        AppendPadded(out, CutToCharacters(text, precision), width, leftAlign);
        break;
      }
      case 'n':
        // Writing through an argument is never wanted from a format: the
        // argument is taken and nothing is stored.
        (void)va_arg(args, void*);
        break;
      default:
        // Not a conversion: keep the text as it stands.
        out.append(format.substr(start, i - start));
        break;
    }
  }
  return out;
}

}  // namespace

CFOwned<CFStringRef> CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format,
                                                         va_list arguments) {
  CF_ASSERT_TYPE(format, cf::kTypeIDString);
  va_list copy;
  va_copy(copy, arguments);
  std::string text = Format(cf::StringUTF8(format), copy);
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
