#include "Json.h"

#include <cmath>
#include <cstdio>

namespace orletsim {

void JsonWriter::Sep() {
  if (fAfterKey) {
    fAfterKey = false;
    return;
  }
  if (fFirst.empty()) return;
  if (!fFirst.back()) fOut += ',';
  fFirst.back() = false;
}

namespace {
// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}
}  // namespace

void JsonWriter::Quote(std::string_view s) {
  fOut += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': fOut += "\\\""; ++i; continue;
      case '\\': fOut += "\\\\"; ++i; continue;
      case '\n': fOut += "\\n"; ++i; continue;
      case '\t': fOut += "\\t"; ++i; continue;
      case '\r': fOut += "\\r"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      fOut += b;
      ++i;
      continue;
    }
    // Valid UTF-8 passes through; a stray byte becomes U+FFFD, so any string
    // gives valid JSON.
    size_t n = Utf8Length(s, i);
    if (n == 0) {
      fOut += "\\ufffd";
      ++i;
    } else {
      fOut.append(s.data() + i, n);
      i += n;
    }
  }
  fOut += '"';
}

namespace {
void Write(JsonWriter& j, const kernelwire::Value& v) {
  using K = kernelwire::Value::Kind;
  switch (v.kind) {
    case K::kBool: j.Bool(v.b); break;
    case K::kInt32:
    case K::kInt64: j.Int(v.i); break;
    case K::kReal:
      if (std::isfinite(v.r)) {
        char b[32];
        std::snprintf(b, sizeof b, "%.17g", v.r);
        j.Raw(b);
      } else {
        j.Raw("null");
      }
      break;
    case K::kString: j.String(v.s); break;
    case K::kData: {
      std::string hex;
      static const char* digits = "0123456789abcdef";
      for (unsigned char c : v.s) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
      }
      j.BeginObject().Key("data").String(hex).EndObject();
      break;
    }
    case K::kArray:
      j.BeginArray();
      for (const auto& e : v.array) Write(j, e);
      j.EndArray();
      break;
    case K::kDict:
      j.BeginObject();
      for (const auto& [k, e] : v.dict) {
        j.Key(k);
        Write(j, e);
      }
      j.EndObject();
      break;
  }
}
}  // namespace

std::string JsonOfValue(const kernelwire::Value& v) {
  JsonWriter j;
  Write(j, v);
  return j.str();
}

}  // namespace orletsim
