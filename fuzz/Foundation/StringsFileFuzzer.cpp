// Feeds arbitrary bytes to the .strings reader. A refusal must say why; a
// table it accepts is written back out as a .strings file, which must read
// back to the same table: every key and value is text the format can carry.

#include "StringsFile/StringsFile.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void AppendQuoted(std::string& out, const std::string& text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::map<std::string, std::string> table{{"before", "untouched"}};
  std::string error;
  if (!ParseStringsFile(bytes, size, table, error)) {
    Check(!error.empty());
    Check(table.size() == 1 && table.begin()->second == "untouched");
    return 0;
  }
  std::string written;
  for (const auto& [key, value] : table) {
    AppendQuoted(written, key);
    written += " = ";
    AppendQuoted(written, value);
    written += ";\n";
  }
  std::map<std::string, std::string> again;
  Check(ParseStringsFile(written.data(), written.size(), again, error));
  Check(again == table);
  return 0;
}
