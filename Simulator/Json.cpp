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

void JsonWriter::Quote(std::string_view s) {
  fOut += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': fOut += "\\\""; break;
      case '\\': fOut += "\\\\"; break;
      case '\n': fOut += "\\n"; break;
      case '\t': fOut += "\\t"; break;
      case '\r': fOut += "\\r"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Bytes outside printable ASCII are escaped one by one, so any
          // string (valid UTF-8 or not) gives valid JSON.
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          fOut += b;
        } else {
          fOut += static_cast<char>(c);
        }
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
