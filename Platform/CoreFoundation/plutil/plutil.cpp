// plutil: checks, prints, converts and edits XML property-list files.
//
//   plutil -lint FILE...                        "FILE: OK" per valid file, else "FILE: <reason>"
//   plutil -p FILE                              prints the contents readably
//   plutil -convert xml1|json [-o OUT] FILE...  rewrites in the canonical XML form, or as JSON
//   plutil -extract KEYPATH xml1|json|raw [-o OUT] FILE
//                                               writes the value at KEYPATH (standard output
//                                               unless -o names a file)
//   plutil -replace KEYPATH -TYPE VALUE [-o OUT] FILE...   sets the value, made if missing
//   plutil -insert KEYPATH -TYPE VALUE [-o OUT] FILE...    adds a value that is not there yet
//   plutil -remove KEYPATH [-o OUT] FILE...                removes the value
//
// KEYPATH names dictionary keys and array indices joined by '.', with '\'
// quoting the next character ("Input Gain", "List.0"). TYPE is integer,
// string, bool (YES/NO, true/false) or float: what the shared preferences
// file holds and a little more. FILE "-" is standard input; OUT "-" is
// standard output. Input larger than kMaxInputBytes is refused, with a
// message naming the file, like a malformed one. Rewrites go to a new file
// in the destination's folder that is then renamed over the destination, so
// a reader never sees a half-written file; where the folder allows no new
// file or no rename (another account's file in a shared folder) an existing
// file that we may write is rewritten in place instead. Exit status 0 when
// every file was handled, 1 otherwise, 2 for usage errors.

#include "CFDirect.h"

#include <Base/FileIO.h>
#include <Base/ReplaceFile.h>
#include <Base/UniqueFD.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The largest input read; a larger one is refused before it fills memory.
constexpr size_t kMaxInputBytes = 16 * 1024 * 1024;

constexpr const char* kUsage =
    "usage: plutil -lint FILE...\n"
    "       plutil -p FILE\n"
    "       plutil -convert xml1|json [-o OUT] FILE...\n"
    "       plutil -extract KEYPATH xml1|json|raw [-o OUT] FILE\n"
    "       plutil -replace KEYPATH -TYPE VALUE [-o OUT] FILE...\n"
    "       plutil -insert KEYPATH -TYPE VALUE [-o OUT] FILE...\n"
    "       plutil -remove KEYPATH [-o OUT] FILE...\n"
    "KEYPATH: keys and array indices joined by '.', '\\' quotes the next character.\n"
    "TYPE: -integer, -string, -bool (YES, NO, true, false) or -float.\n"
    "FILE - reads standard input; -o - writes standard output; -extract writes\n"
    "standard output unless -o names a file. Input above 16 MiB is refused.\n";

// Usage errors exit 2, as other Linux tools' do.
int Usage(const std::string& message) {
  std::cerr << "plutil: " << message << "\n" << kUsage;
  return 2;
}

std::string ErrnoText(int error) { return std::strerror(error); }

std::string TooLarge() { return "larger than " + std::to_string(kMaxInputBytes) + " bytes, more than plutil reads"; }

// Reads to the end, but no more than kMaxInputBytes: a device or pipe that
// never ends (/dev/zero) is refused once it has given one byte more.
bool ReadAll(int fd, std::vector<UInt8>* bytes, std::string* reason) {
  const int error = base::ReadToEnd(fd, bytes, kMaxInputBytes);
  if (error == 0) return true;
  *reason = error == EFBIG ? TooLarge() : ErrnoText(error);
  return false;
}

bool ReadFile(const std::string& path, std::vector<UInt8>* bytes, std::string* reason) {
  if (path == "-") return ReadAll(STDIN_FILENO, bytes, reason);
  const base::UniqueFD fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    *reason = ErrnoText(errno);
    return false;
  }
  struct stat info;
  bool ok = fstat(fd.get(), &info) == 0;
  if (!ok) {
    *reason = ErrnoText(errno);
  } else if (S_ISDIR(info.st_mode)) {
    *reason = ErrnoText(EISDIR);
    ok = false;
  } else if (S_ISREG(info.st_mode) && static_cast<uintmax_t>(info.st_size) > kMaxInputBytes) {
    *reason = TooLarge();  // known without reading it
    ok = false;
  } else {
    ok = ReadAll(fd.get(), bytes, reason);
  }
  return ok;  // closing a read-only file loses nothing, so its result is not asked for
}

// Reads and parses one file; on failure *reason is one line.
CFOwned<CFPropertyListRef> Load(const std::string& path, std::string* reason,
                                CFOptionFlags mutability = kCFPropertyListImmutable) {
  std::vector<UInt8> bytes;
  if (!ReadFile(path, &bytes, reason)) return nullptr;
  const CFOwned<CFDataRef> data = cf::DataCreate(std::move(bytes));
  CFOwned<CFStringRef> error;
  CFOwned<CFPropertyListRef> plist =
      CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, mutability, &error);
  if (!plist) *reason = error ? std::string(cf::StringUTF8(error)) : "not a property list";
  return plist;
}

// Writes bytes as the whole content of path, through a fresh file renamed
// over it or, where the folder refuses that, a rewrite in place. An existing
// destination keeps its permissions; a new one gets 0666 less the umask, as
// a plain create would.
bool WriteFileAtomically(const std::string& path, std::span<const UInt8> bytes, std::string* reason) {
  const mode_t mask = umask(0);
  umask(mask);
  if (const int error = base::ReplaceFile(path.c_str(), bytes.data(), bytes.size(), 0666 & ~mask)) {
    *reason = "cannot write the file: " + ErrnoText(error);
    return false;
  }
  // Make the rename itself durable.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const base::UniqueFD dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir && fsync(dir.get()) != 0 && errno != EINVAL) {
    *reason = "written, but the folder could not be flushed: " + ErrnoText(errno);
    return false;
  }
  return true;
}

// ---- Strings and numbers as text --------------------------------------------

// Which control characters get a letter: the readable print names only
// newline, tab and return so; JSON names backspace and form feed too. Any
// other control character is written \uXXXX.
enum class Escapes { kReadable, kJSON };

void AppendQuoted(std::string& out, Escapes escapes, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (escapes == Escapes::kJSON && c == '\b') {
      out += "\\b";
    } else if (escapes == Escapes::kJSON && c == '\f') {
      out += "\\f";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;  // strings are valid UTF-8, which JSON carries as it is
    }
  }
  out += '"';
}

// An integer as it is; a real as the shortest text that reads back as the
// same value.
void AppendNumber(std::string& out, const cf::NumberValue& number) {
  if (number.kind == cf::NumberValue::kSigned) {
    out += std::to_string(number.s);
  } else if (number.kind == cf::NumberValue::kUnsigned) {
    out += std::to_string(number.u);
  } else {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, number.d);
    out.append(text, result.ptr);
  }
}

// ---- Readable printing ------------------------------------------------------

void PrintHex(std::string& out, std::span<const UInt8> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const UInt8 byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
}

void PrintDate(std::string& out, CFAbsoluteTime at) {
  const double seconds = std::floor(at) + kCFAbsoluteTimeIntervalSince1970;
  struct tm parts {};
  char text[64];
  if (std::isfinite(seconds) && std::fabs(seconds) < 1e15) {
    const auto unixTime = static_cast<time_t>(seconds);
    if (gmtime_r(&unixTime, &parts) != nullptr && strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts) > 0) {
      out += text;
      return;
    }
  }
  std::snprintf(text, sizeof text, "(date %.17g)", at);
  out += text;
}

void Print(std::string& out, CFTypeRef value, int indent) {
  const std::string pad(static_cast<size_t>(indent) * 2, ' ');
  switch (CFGetTypeID(value)) {
    case cf::kTypeIDString:
      AppendQuoted(out, Escapes::kReadable, cf::StringUTF8(static_cast<CFStringRef>(value)));
      break;
    case cf::kTypeIDNumber:
      AppendNumber(out, cf::NumberGetExactValue(static_cast<CFNumberRef>(value)));
      break;
    case cf::kTypeIDBoolean:
      out += CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
      break;
    case cf::kTypeIDDate:
      PrintDate(out, CFDateGetAbsoluteTime(static_cast<CFDateRef>(value)));
      break;
    case cf::kTypeIDData: {
      const auto bytes = cf::DataBytes(static_cast<CFDataRef>(value));
      out += "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
      if (bytes.size() <= 24) {
        PrintHex(out, bytes);
      } else {
        PrintHex(out, bytes.first(16));
        out += " ... ";
        PrintHex(out, bytes.last(8));
      }
      out += '}';
      break;
    }
    case cf::kTypeIDArray: {
      const auto values = cf::ArrayValues(static_cast<CFArrayRef>(value));
      out += "[\n";
      for (size_t i = 0; i < values.size(); ++i) {
        out += pad + "  " + std::to_string(i) + " => ";
        Print(out, values[i].get(), indent + 1);
        out += '\n';
      }
      out += pad + "]";
      break;
    }
    case cf::kTypeIDDictionary: {
      std::vector<std::pair<CFStringRef, CFTypeRef>> entries;
      if (!cf::DictionaryGetSortedEntries(static_cast<CFDictionaryRef>(value), &entries)) {
        out += "(dictionary with non-string keys)";
        break;
      }
      out += "{\n";
      for (const auto& [key, item] : entries) {
        out += pad + "  ";
        AppendQuoted(out, Escapes::kReadable, cf::StringUTF8(key));
        out += " => ";
        Print(out, item, indent + 1);
        out += '\n';
      }
      out += pad + "}";
      break;
    }
    default:
      cf::AppendDescription(out, value);
  }
}

// ---- JSON -------------------------------------------------------------------

// JSON has no data, dates, or reals that are not finite: those are refused.
bool AppendJSON(std::string& out, CFTypeRef value, std::string* reason) {
  switch (CFGetTypeID(value)) {
    case cf::kTypeIDString:
      AppendQuoted(out, Escapes::kJSON, cf::StringUTF8(static_cast<CFStringRef>(value)));
      return true;
    case cf::kTypeIDNumber: {
      const cf::NumberValue number = cf::NumberGetExactValue(static_cast<CFNumberRef>(value));
      if (number.kind == cf::NumberValue::kDouble && !std::isfinite(number.d)) {
        *reason = "a real that is not finite has no JSON form";
        return false;
      }
      AppendNumber(out, number);
      return true;
    }
    case cf::kTypeIDBoolean:
      out += CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
      return true;
    case cf::kTypeIDArray: {
      out += '[';
      bool first = true;
      for (const auto& item : cf::ArrayValues(static_cast<CFArrayRef>(value))) {
        if (!first) out += ',';
        first = false;
        if (!AppendJSON(out, item.get(), reason)) return false;
      }
      out += ']';
      return true;
    }
    case cf::kTypeIDDictionary: {
      std::vector<std::pair<CFStringRef, CFTypeRef>> entries;
      if (!cf::DictionaryGetSortedEntries(static_cast<CFDictionaryRef>(value), &entries)) {
        *reason = "a dictionary key that is not a string has no JSON form";
        return false;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : entries) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, Escapes::kJSON, cf::StringUTF8(key));
        out += ':';
        if (!AppendJSON(out, item, reason)) return false;
      }
      out += '}';
      return true;
    }
    case cf::kTypeIDData:
      *reason = "data has no JSON form";
      return false;
    case cf::kTypeIDDate:
      *reason = "a date has no JSON form";
      return false;
    default:
      *reason = "an object that is no property-list type";
      return false;
  }
}

// ---- Output formats -----------------------------------------------------------

enum class Format { kXML, kJSON, kRaw };

std::optional<Format> ParseFormat(std::string_view name, bool rawAllowed) {
  if (name == "xml1") return Format::kXML;
  if (name == "json") return Format::kJSON;
  if (name == "raw" && rawAllowed) return Format::kRaw;
  return std::nullopt;
}

// The value in the format; false with *reason when it has no such form.
bool Render(CFTypeRef value, Format format, std::string* out, std::string* reason) {
  switch (format) {
    case Format::kXML: {
      const CFOwned<CFDataRef> xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, value);
      if (!xml) {
        *reason = "cannot be written as an XML property list";
        return false;
      }
      const std::span<const UInt8> bytes = cf::DataBytes(xml);
      out->assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return true;
    }
    case Format::kJSON:
      out->clear();
      if (!AppendJSON(*out, value, reason)) return false;
      *out += '\n';
      return true;
    case Format::kRaw:
      // A value as text, for scripts: strings as they are, numbers and
      // booleans as JSON writes them.
      out->clear();
      if (CFGetTypeID(value) == cf::kTypeIDString) {
        *out = cf::StringUTF8(static_cast<CFStringRef>(value));
      } else if (CFGetTypeID(value) == cf::kTypeIDNumber || CFGetTypeID(value) == cf::kTypeIDBoolean) {
        if (!AppendJSON(*out, value, reason)) return false;
      } else {
        *reason = "only a string, a number or a boolean has a raw form";
        return false;
      }
      *out += '\n';
      return true;
  }
  return false;
}

bool WriteStandardOutput(std::string_view bytes) {
  if (base::WriteAll(STDOUT_FILENO, bytes.data(), bytes.size()) == 0) return true;
  std::cerr << "plutil: cannot write standard output: " << ErrnoText(errno) << "\n";
  return false;
}

// Writes the bytes to output ("-": standard output), or else back over
// file, through a symbolic link to the file it names.
bool Store(const std::string& file, const std::optional<std::string>& output, std::string_view bytes) {
  std::string destination = output.value_or(file);
  if (destination == "-") return WriteStandardOutput(bytes);
  if (!output) {
    if (char* real = realpath(file.c_str(), nullptr)) {
      destination = real;
      std::free(real);
    }
  }
  std::string reason;
  const std::span<const UInt8> span(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size());
  if (!WriteFileAtomically(destination, span, &reason)) {
    std::cerr << "plutil: " << destination << ": " << reason << "\n";
    return false;
  }
  return true;
}

// ---- Key paths ------------------------------------------------------------------

// "a.b\.c.0" -> {"a", "b.c", "0"}; empty components are kept (a key may be
// empty), a trailing '\' is an error.
std::optional<std::vector<std::string>> ParseKeyPath(std::string_view text) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (++i == text.size()) return std::nullopt;
      parts.back() += text[i];
    } else if (text[i] == '.') {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  return parts;
}

// An array index: decimal digits only.
std::optional<CFIndex> ParseIndex(std::string_view text) {
  CFIndex index = 0;
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), index);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return index;
}

// The value that one step below container names, or null.
CFTypeRef Child(CFTypeRef container, const std::string& component) {
  if (CFGetTypeID(container) == cf::kTypeIDDictionary) {
    const CFOwned<CFStringRef> key = cf::StringCreate(component);
    return key ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(container), key.get()) : nullptr;
  }
  if (CFGetTypeID(container) == cf::kTypeIDArray) {
    const auto array = static_cast<CFArrayRef>(container);
    const std::optional<CFIndex> index = ParseIndex(component);
    if (!index || *index >= CFArrayGetCount(array)) return nullptr;
    return CFArrayGetValueAtIndex(array, *index);
  }
  return nullptr;
}

// Walks the first count components; null when one of them names nothing.
CFTypeRef Walk(CFTypeRef root, const std::vector<std::string>& path, size_t count) {
  CFTypeRef at = root;
  for (size_t i = 0; i < count && at != nullptr; ++i) at = Child(at, path[i]);
  return at;
}

// ---- Commands -----------------------------------------------------------------

int Lint(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& file : files) {
    std::string reason;
    if (Load(file, &reason)) {
      std::cout << file << ": OK\n";
    } else {
      std::cout << file << ": " << reason << "\n";
      status = 1;
    }
  }
  std::cout.flush();
  return status;
}

int PrintFile(const std::string& file) {
  std::string reason;
  const CFOwned<CFPropertyListRef> plist = Load(file, &reason);
  if (!plist) {
    std::cerr << "plutil: " << file << ": " << reason << "\n";
    return 1;
  }
  std::string out;
  Print(out, plist, 0);
  out += '\n';
  return WriteStandardOutput(out) ? 0 : 1;
}

int Convert(const std::vector<std::string>& files, Format format, const std::optional<std::string>& output) {
  int status = 0;
  for (const std::string& file : files) {
    std::string reason;
    const CFOwned<CFPropertyListRef> plist = Load(file, &reason);
    std::string bytes;
    if (!plist || !Render(plist, format, &bytes, &reason)) {
      std::cerr << "plutil: " << file << ": " << reason << "\n";
      status = 1;
      continue;
    }
    if (!Store(file, output, bytes)) status = 1;
  }
  return status;
}

int Extract(const std::string& file, const std::vector<std::string>& path, const std::string& keyPath,
            Format format, const std::optional<std::string>& output) {
  std::string reason;
  const CFOwned<CFPropertyListRef> plist = Load(file, &reason);
  if (!plist) {
    std::cerr << "plutil: " << file << ": " << reason << "\n";
    return 1;
  }
  const CFTypeRef value = Walk(plist, path, path.size());
  if (value == nullptr) {
    std::cerr << "plutil: " << file << ": no value at key path " << keyPath << "\n";
    return 1;
  }
  std::string bytes;
  if (!Render(value, format, &bytes, &reason)) {
    std::cerr << "plutil: " << file << ": " << keyPath << ": " << reason << "\n";
    return 1;
  }
  // Reading a value never rewrites the file it came from.
  return Store(file, output.value_or("-"), bytes) ? 0 : 1;
}

enum class Edit { kReplace, kInsert, kRemove };

// Applies the edit to the tree read with mutable containers; false with
// *reason when the key path does not fit it.
bool ApplyEdit(CFTypeRef root, Edit edit, const std::vector<std::string>& path, CFTypeRef value,
               std::string* reason) {
  const CFTypeRef parent = Walk(root, path, path.size() - 1);
  const std::string& last = path.back();
  if (parent != nullptr && CFGetTypeID(parent) == cf::kTypeIDDictionary) {
    const auto dictionary = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(parent));
    const CFOwned<CFStringRef> key = cf::StringCreate(last);
    if (!key) {
      *reason = "the key is not valid UTF-8";
      return false;
    }
    const bool present = CFDictionaryContainsKey(dictionary, key.get());
    if (edit == Edit::kInsert && present) {
      *reason = "a value is already there";
      return false;
    }
    if (edit == Edit::kRemove) {
      if (!present) {
        *reason = "no value there";
        return false;
      }
      CFDictionaryRemoveValue(dictionary, key.get());
    } else {
      CFDictionarySetValue(dictionary, key.get(), value);
    }
    return true;
  }
  if (parent != nullptr && CFGetTypeID(parent) == cf::kTypeIDArray) {
    const auto array = const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(parent));
    const std::optional<CFIndex> index = ParseIndex(last);
    const CFIndex count = CFArrayGetCount(array);
    // Replacing and inserting may also add at the end; removing needs an element.
    if (!index || *index > count || (*index == count && edit == Edit::kRemove)) {
      *reason = "no such array index";
      return false;
    }
    if (edit == Edit::kRemove) {
      CFArrayRemoveValueAtIndex(array, *index);
    } else if (edit == Edit::kInsert || *index == count) {
      CFArrayInsertValueAtIndex(array, *index, value);
    } else {
      CFArraySetValueAtIndex(array, *index, value);
    }
    return true;
  }
  *reason = parent == nullptr ? "no value on the way there" : "the value on the way there is no dictionary or array";
  return false;
}

int EditFiles(const std::vector<std::string>& files, Edit edit, const std::vector<std::string>& path,
              const std::string& keyPath, CFTypeRef value, const std::optional<std::string>& output) {
  int status = 0;
  for (const std::string& file : files) {
    std::string reason;
    const CFOwned<CFPropertyListRef> plist = Load(file, &reason, kCFPropertyListMutableContainers);
    std::string bytes;
    if (plist && !ApplyEdit(plist, edit, path, value, &reason)) reason = keyPath + ": " + reason;
    if (!plist || !reason.empty() || !Render(plist, Format::kXML, &bytes, &reason)) {
      std::cerr << "plutil: " << file << ": " << reason << "\n";
      status = 1;
      continue;
    }
    if (!Store(file, output, bytes)) status = 1;
  }
  return status;
}

// The value of "-TYPE VALUE", or null with *reason.
CFOwned<CFTypeRef> ParseValue(std::string_view type, const std::string& text, std::string* reason) {
  if (type == "-string") {
    CFOwned<CFStringRef> string = cf::StringCreate(text);
    if (!string) *reason = "the value is not valid UTF-8";
    return CFOwned<CFTypeRef>(std::move(string));
  }
  if (type == "-integer") {
    int64_t value = 0;
    const char* begin = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
      *reason = "'" + text + "' is not an integer plutil can store";
      return nullptr;
    }
    return CFOwned<CFTypeRef>(cf::NumberCreateSigned(value));
  }
  if (type == "-float") {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
      *reason = "'" + text + "' is not a finite real";
      return nullptr;
    }
    return CFOwned<CFTypeRef>(cf::NumberCreateDouble(value));
  }
  if (type == "-bool") {
    std::string lower;
    for (const char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "yes" || lower == "true") return CFOwned<CFTypeRef>::retain(kCFBooleanTrue);
    if (lower == "no" || lower == "false") return CFOwned<CFTypeRef>::retain(kCFBooleanFalse);
    *reason = "'" + text + "' is not YES, NO, true or false";
    return nullptr;
  }
  *reason = "unknown type '" + std::string(type) + "' (one of -integer, -string, -bool, -float)";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  enum class Command { kNone, kLint, kPrint, kConvert, kExtract, kReplace, kInsert, kRemove };
  Command command = Command::kNone;
  Format format = Format::kXML;
  std::string keyPath;
  std::string valueType, valueText;
  std::optional<std::string> output;
  std::vector<std::string> files;
  bool optionsDone = false;
  const auto setCommand = [&](Command next) {
    if (command != Command::kNone) return false;
    command = next;
    return true;
  };
  constexpr const char* kOneCommand = "give only one of -lint, -p, -convert, -extract, -replace, -insert and -remove";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsDone || arg == "-" || arg.empty() || arg[0] != '-') {
      files.emplace_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "-help" || arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
      std::cout << "plutil " << ORLET_VERSION << "\n";
      return 0;
    } else if (arg == "-lint") {
      if (!setCommand(Command::kLint)) return Usage(kOneCommand);
    } else if (arg == "-p") {
      if (!setCommand(Command::kPrint)) return Usage(kOneCommand);
    } else if (arg == "-convert") {
      if (!setCommand(Command::kConvert)) return Usage(kOneCommand);
      if (++i >= argc) return Usage("-convert needs a format");
      const std::optional<Format> chosen = ParseFormat(argv[i], false);
      if (!chosen) return Usage("unsupported format '" + std::string(argv[i]) + "' (xml1 or json)");
      format = *chosen;
    } else if (arg == "-extract") {
      if (!setCommand(Command::kExtract)) return Usage(kOneCommand);
      if (i + 2 >= argc) return Usage("-extract needs a key path and a format");
      keyPath = argv[++i];
      const std::optional<Format> chosen = ParseFormat(argv[++i], true);
      if (!chosen) return Usage("unsupported format '" + std::string(argv[i]) + "' (xml1, json or raw)");
      format = *chosen;
    } else if (arg == "-replace" || arg == "-insert") {
      if (!setCommand(arg == "-replace" ? Command::kReplace : Command::kInsert)) return Usage(kOneCommand);
      if (i + 3 >= argc) return Usage(std::string(arg) + " needs a key path, a type and a value");
      keyPath = argv[++i];
      valueType = argv[++i];
      valueText = argv[++i];
    } else if (arg == "-remove") {
      if (!setCommand(Command::kRemove)) return Usage(kOneCommand);
      if (++i >= argc) return Usage("-remove needs a key path");
      keyPath = argv[i];
    } else if (arg == "-o") {
      if (output) return Usage("-o given twice");
      if (++i >= argc) return Usage("-o needs a file name");
      output = argv[i];
    } else {
      return Usage("unknown option '" + std::string(arg) + "'");
    }
  }
  if (command == Command::kNone) return Usage("no command given");
  if (files.empty()) return Usage("no file given");
  const bool writes = command != Command::kLint && command != Command::kPrint;
  if (output && !writes) return Usage("-o goes with -convert, -extract and the edits only");
  if (output && files.size() != 1) return Usage("-o goes with one file only");
  const bool rewritesInPlace = writes && command != Command::kExtract && !output;
  if (rewritesInPlace && std::find(files.begin(), files.end(), "-") != files.end()) {
    return Usage("rewriting standard input needs -o");
  }
  std::optional<std::vector<std::string>> path;
  if (command >= Command::kExtract) {
    path = ParseKeyPath(keyPath);
    if (!path) return Usage("key path '" + keyPath + "' ends in a lone '\\'");
  }
  switch (command) {
    case Command::kLint:
      return Lint(files);
    case Command::kPrint:
      if (files.size() != 1) return Usage("-p takes one file");
      return PrintFile(files.front());
    case Command::kConvert:
      return Convert(files, format, output);
    case Command::kExtract:
      if (files.size() != 1) return Usage("-extract takes one file");
      return Extract(files.front(), *path, keyPath, format, output);
    case Command::kReplace:
    case Command::kInsert: {
      std::string reason;
      const CFOwned<CFTypeRef> value = ParseValue(valueType, valueText, &reason);
      if (!value) return Usage(reason);
      return EditFiles(files, command == Command::kReplace ? Edit::kReplace : Edit::kInsert, *path, keyPath, value,
                       output);
    }
    case Command::kRemove:
      return EditFiles(files, Edit::kRemove, *path, keyPath, nullptr, output);
    case Command::kNone:
      break;
  }
  return 1;
}
