/*
 * Decodes a whole file held in memory into code points and encodes single code points back as
 * UTF-8. DecodeText looks at the first bytes, skips a byte-order mark and hands the rest to one of
 * two decoders. Both stop at the first bad sequence, and both pass each decoded character through
 * the NUL check, then the line counter, then append it to the text. A failure returns false with a
 * message, leaving the characters decoded so far in the text.
 */
#include "StringsFileText.h"

namespace stringsfile {

namespace {

std::string AtLine(size_t line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

// Keeps the line count while decoding, so that an encoding error can say where.
struct LineCounter {
  size_t line = 1;
  bool afterCR = false;
  void See(char32_t c) {
    if (c == '\n' && afterCR) {
      afterCR = false;
      return;
    }
    afterCR = c == '\r';
    if (c == '\n' || c == '\r') ++line;
  }
};

bool CheckCharacter(char32_t c, const LineCounter& lines, std::string& error) {
  if (c == 0) {
    error = AtLine(lines.line, "NUL character in the file");
    return false;
  }
  return true;
}

bool DecodeUtf8(const unsigned char* p, size_t size, std::u32string& text, std::string& error) {
  LineCounter lines;
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = p[i];
    char32_t c;
    size_t length;
    if (lead < 0x80) {
      c = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      c = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      c = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      c = lead & 0x07;
      length = 4;
    } else {
      error = AtLine(lines.line, "malformed UTF-8");
      return false;
    }
    // Must precede the loop below, which reads up to p[i + length - 1]. The subtraction cannot
    // wrap because i < size.
    if (size - i < length) {
      error = AtLine(lines.line, "UTF-8 sequence cut off at the end of the file");
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        error = AtLine(lines.line, "malformed UTF-8");
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not characters.
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      error = AtLine(lines.line, "malformed UTF-8");
      return false;
    }
    if (!CheckCharacter(c, lines, error)) return false;
    lines.See(c);
    text.push_back(c);
    i += length;
  }
  return true;
}

bool DecodeUtf16(const unsigned char* p, size_t size, bool bigEndian, std::u32string& text, std::string& error) {
  LineCounter lines;
  // An even size guarantees that unit(i) can read p[i + 1] whenever i < size.
  if (size % 2 != 0) {
    error = "UTF-16 file with an odd number of bytes";
    return false;
  }
  auto unit = [&](size_t i) -> char32_t {
    return bigEndian ? char32_t(p[i] << 8 | p[i + 1]) : char32_t(p[i + 1] << 8 | p[i]);
  };
  size_t i = 0;
  while (i < size) {
    char32_t c = unit(i);
    i += 2;
    if (c >= 0xDC00 && c <= 0xDFFF) {
      error = AtLine(lines.line, "lone UTF-16 low surrogate");
      return false;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      // At the end of the input low becomes 0, which fails the range test below and is reported as
      // a lone high surrogate.
      const char32_t low = i < size ? unit(i) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        error = AtLine(lines.line, "lone UTF-16 high surrogate");
        return false;
      }
      // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (!CheckCharacter(c, lines, error)) return false;
    lines.See(c);
    text.push_back(c);
  }
  return true;
}

}  // namespace

bool DecodeText(const unsigned char* bytes, size_t size, std::u32string& text, std::string& error) {
  text.clear();
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
    return DecodeUtf8(bytes + 3, size - 3, text, error);
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return DecodeUtf16(bytes + 2, size - 2, false, text, error);
  if (size >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return DecodeUtf16(bytes + 2, size - 2, true, text, error);
  // A NUL byte among the first two is the mark of UTF-16 saved without its
  // byte-order mark: say so rather than report a stray NUL.
  if (size >= 2 && (bytes[0] == 0 || bytes[1] == 0)) {
    error = "line 1: the file looks like UTF-16 without a byte-order mark";
    return false;
  }
  // Empty input also ends here and succeeds with empty text.
  return DecodeUtf8(bytes, size, text, error);
}

// Appends without clearing out and does not validate c. For example, 0x20AC takes the three-byte
// branch and yields E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

}  // namespace stringsfile
