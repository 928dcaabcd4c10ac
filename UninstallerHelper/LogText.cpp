#include "LogText.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Kept free below the cap for the line that says the log was cut.
constexpr size_t kCutNoteRoom = 96;

// Decodes one well-formed UTF-8 character at the start of text. Returns its
// length and stores it in *c, or returns the length of the maximal bad part
// (at least 1) and stores kReplacement.
size_t DecodeOne(std::string_view text, char32_t* c) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *c = kReplacement;
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = i < text.size() ? byte(i) : 0;
    const bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (i >= text.size() || !fits) {
      *c = kReplacement;
      return i;
    }
    value = (value << 6) | (next & 0x3F);
  }
  *c = value;
  return length;
}

// What XML 1.0 can't hold, as something visible.
char32_t Visible(char32_t c) {
  if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return 0x2400 + c;
  if (c == 0xFFFE || c == 0xFFFF) return kReplacement;
  return c;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Bytes of c in the written document: the writer spells these four as
// references and copies every other character as UTF-8.
size_t XMLSize(char32_t c) {
  switch (c) {
    case '&': return 5;   // &amp;
    case '<':
    case '>': return 4;   // &lt; &gt;
    case '\r': return 5;  // &#13;
    default: return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
}

}  // namespace

std::string WritableLogText(std::string_view output, size_t maxXMLBytes) {
  std::string text;
  text.reserve(output.size());
  const size_t keepUpTo = maxXMLBytes > kCutNoteRoom ? maxXMLBytes - kCutNoteRoom : 0;
  size_t xmlBytes = 0;
  // Where the text would be cut if it turns out too long.
  size_t cutText = std::string::npos, cutInput = 0;
  for (size_t at = 0; at < output.size();) {
    char32_t c = 0;
    const size_t length = DecodeOne(output.substr(at), &c);
    c = Visible(c);
    xmlBytes += XMLSize(c);
    if (cutText == std::string::npos && xmlBytes > keepUpTo) {
      cutText = text.size();
      cutInput = at;
    }
    if (xmlBytes > maxXMLBytes) break;  // too long: the cut point is known
    AppendUtf8(text, c);
    at += length;
  }
  if (xmlBytes <= maxXMLBytes) return text;
  text.resize(cutText);
  char note[kCutNoteRoom];
  std::snprintf(note, sizeof note, "\n[log cut: %zu more bytes of output left out]\n", output.size() - cutInput);
  text += note;
  return text;
}
