// Text encodings: UTF-8 validation and the single-byte encodings.

#include "CFObjects.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace cf {
namespace {

// Mac OS Roman, bytes 0x80-0xFF (0xDB is the euro sign, as in the current
// form of the encoding; 0xF0 is the private-use character U+F8FF).
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 0x88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 0x98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // 0xA8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // 0xB8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // 0xC8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // 0xD8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // 0xE8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // 0xF8
};

int MacRomanByteFor(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i)
    if (kMacRomanHigh[i] == cp) return 0x80 + i;
  return -1;
}

}  // namespace

void AppendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t NextCodePoint(std::string_view text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  if (b0 < 0xE0) {
    char32_t cp = ((b0 & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
    i += 2;
    return cp;
  }
  if (b0 < 0xF0) {
    char32_t cp = ((b0 & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
    i += 3;
    return cp;
  }
  char32_t cp = ((b0 & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
                (byte(i + 3) & 0x3Fu);
  i += 4;
  return cp;
}

bool ScanUTF8(std::string_view text, UTF8Facts* facts) {
  const char* const p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  size_t continuations = 0;  // bytes that add no UTF-16 unit
  bool ascii = true;
  while (i < n) {
    // Runs of ASCII, sixteen or eight bytes at a time: the bulk of most texts.
#if defined(__SSE2__)
    while (n - i >= 16 &&
           _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) == 0) {
      i += 16;
    }
#endif
    while (n - i >= 8) {
      uint64_t word;
      std::memcpy(&word, p + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    auto b0 = static_cast<unsigned char>(p[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    ascii = false;
    size_t extra;
    char32_t cp;
    char32_t minimum;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1, cp = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2, cp = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3, cp = b0 & 0x07, minimum = 0x10000;
    } else {
      return false;  // continuation byte, overlong lead or beyond U+10FFFF
    }
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto b = static_cast<unsigned char>(p[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // A supplementary character is two UTF-16 units from four bytes.
    continuations += extra == 3 ? 2 : extra;
    i += extra + 1;
  }
  if (facts != nullptr) {
    facts->length16 = static_cast<CFIndex>(n - continuations);
    facts->ascii = ascii;
  }
  return true;
}

bool IsValidUTF8(std::string_view text) { return ScanUTF8(text, nullptr); }

bool DecodeToUTF8(const UInt8* bytes, size_t size, CFStringEncoding encoding, std::string& out) {
  out.clear();
  switch (encoding) {
    case kCFStringEncodingUTF8: {
      std::string_view text(reinterpret_cast<const char*>(bytes), size);
      if (!IsValidUTF8(text)) return false;
      out.assign(text);
      return true;
    }
    case kCFStringEncodingASCII:
      for (size_t i = 0; i < size; ++i)
        if (bytes[i] >= 0x80) return false;
      out.assign(reinterpret_cast<const char*>(bytes), size);
      return true;
    case kCFStringEncodingMacRoman:
      out.reserve(size);
      for (size_t i = 0; i < size; ++i) {
        if (bytes[i] < 0x80)
          out += static_cast<char>(bytes[i]);
        else
          AppendUTF8(out, kMacRomanHigh[bytes[i] - 0x80]);
      }
      return true;
    default:
      return false;
  }
}

bool EncodeFromUTF8(std::string_view utf8, CFStringEncoding encoding, std::string& out) {
  out.clear();
  switch (encoding) {
    case kCFStringEncodingUTF8:
      out.assign(utf8);
      return true;
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
      out.reserve(utf8.size());
      for (size_t i = 0; i < utf8.size();) {
        char32_t cp = NextCodePoint(utf8, i);
        int byte = encoding == kCFStringEncodingASCII ? (cp < 0x80 ? static_cast<int>(cp) : -1)
                                                      : MacRomanByteFor(cp);
        if (byte < 0) return false;
        out += static_cast<char>(byte);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace cf
