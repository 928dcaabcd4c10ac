// A small JSON writer for the state the control commands print.
#pragma once

#include "KernelWire.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orletsim {

class JsonWriter {
 public:
  JsonWriter& BeginObject() { Sep(); fOut += '{'; fFirst.push_back(true); return *this; }
  JsonWriter& EndObject() { fOut += '}'; fFirst.pop_back(); return *this; }
  JsonWriter& BeginArray() { Sep(); fOut += '['; fFirst.push_back(true); return *this; }
  JsonWriter& EndArray() { fOut += ']'; fFirst.pop_back(); return *this; }
  JsonWriter& Key(std::string_view k) { Sep(); Quote(k); fOut += ':'; fAfterKey = true; return *this; }
  JsonWriter& String(std::string_view s) { Sep(); Quote(s); return *this; }
  JsonWriter& Int(int64_t v) { Sep(); fOut += std::to_string(v); return *this; }
  JsonWriter& UInt(uint64_t v) { Sep(); fOut += std::to_string(v); return *this; }
  JsonWriter& Bool(bool v) { Sep(); fOut += v ? "true" : "false"; return *this; }
  JsonWriter& Raw(std::string_view json) { Sep(); fOut += json; return *this; }
  const std::string& str() const { return fOut; }

 private:
  void Sep();
  void Quote(std::string_view s);
  std::string fOut;
  std::vector<bool> fFirst;
  bool fAfterKey = false;
};

// Strings and numbers map to themselves, data to {"data": "<hex>"}.
std::string JsonOfValue(const kernelwire::Value& v);

}  // namespace orletsim
