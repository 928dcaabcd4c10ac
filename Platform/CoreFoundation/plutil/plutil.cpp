// plutil: checks, prints and rewrites XML property-list files.
//
//   plutil -lint FILE...                   "FILE: OK" per valid file, else "FILE: <reason>"
//   plutil -p FILE                         prints the contents readably
//   plutil -convert xml1 [-o OUT] FILE...  rewrites in the canonical XML form
//
// FILE "-" is standard input; OUT "-" is standard output. Input larger than
// kMaxInputBytes is refused, with a message naming the file, like a malformed
// one. Rewrites go to a new file in the destination's folder that is then
// renamed over the destination, so a reader never sees a half-written file.
// Exit status 0 when every file was handled, 1 otherwise and for usage errors.

#include "CFInternal.h"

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
    "       plutil -convert xml1 [-o OUT] FILE...\n"
    "FILE - reads standard input; -o - writes standard output. Input above 16 MiB is refused.\n";

int Usage(const std::string& message) {
  std::cerr << "plutil: " << message << "\n" << kUsage;
  return 1;
}

std::string ErrnoText(int error) { return std::strerror(error); }

std::string TooLarge() { return "larger than " + std::to_string(kMaxInputBytes) + " bytes, more than plutil reads"; }

// Reads to the end, but no more than kMaxInputBytes: a device or pipe that
// never ends (/dev/zero) is refused once it has given one byte more.
bool ReadAll(int fd, std::vector<UInt8>* bytes, std::string* reason) {
  UInt8 buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *reason = ErrnoText(errno);
      return false;
    }
    if (n == 0) return true;
    if (bytes->size() + static_cast<size_t>(n) > kMaxInputBytes) {
      *reason = TooLarge();
      return false;
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
}

bool ReadFile(const std::string& path, std::vector<UInt8>* bytes, std::string* reason) {
  if (path == "-") return ReadAll(STDIN_FILENO, bytes, reason);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = ErrnoText(errno);
    return false;
  }
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  if (!ok) {
    *reason = ErrnoText(errno);
  } else if (S_ISDIR(info.st_mode)) {
    *reason = ErrnoText(EISDIR);
    ok = false;
  } else if (S_ISREG(info.st_mode) && static_cast<uintmax_t>(info.st_size) > kMaxInputBytes) {
    *reason = TooLarge();  // known without reading it
    ok = false;
  } else {
    ok = ReadAll(fd, bytes, reason);
  }
  close(fd);  // read-only: nothing to lose if closing fails
  return ok;
}

// Reads and parses one file; on failure *reason is one line.
CFOwned<CFPropertyListRef> Load(const std::string& path, std::string* reason) {
  std::vector<UInt8> bytes;
  if (!ReadFile(path, &bytes, reason)) return nullptr;
  const CFOwned<CFDataRef> data = cf::DataCreate(std::move(bytes));
  CFOwned<CFStringRef> error;
  CFOwned<CFPropertyListRef> plist =
      CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, &error);
  if (!plist) *reason = error ? std::string(cf::StringUTF8(error)) : "not a property list";
  return plist;
}

bool WriteAll(int fd, const UInt8* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes bytes as the whole content of path through a temporary file and a
// rename. An existing destination keeps its permissions; a new one gets
// 0666 less the umask, as a plain create would.
bool WriteFileAtomically(const std::string& path, std::span<const UInt8> bytes, std::string* reason) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".plutil.XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *reason = "cannot create a file in " + folder + ": " + ErrnoText(errno);
    return false;
  }
  temp = name.data();
  mode_t mode;
  struct stat existing;
  if (stat(path.c_str(), &existing) == 0) {
    mode = existing.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  const char* step = nullptr;
  int error = 0;
  if (fchmod(fd, mode) != 0) {
    step = "set the mode of";
    error = errno;
  } else if (!WriteAll(fd, bytes.data(), bytes.size())) {
    step = "write";
    error = errno;
  } else if (fsync(fd) != 0) {
    step = "flush";
    error = errno;
  }
  if (close(fd) != 0 && step == nullptr) {
    step = "close";
    error = errno;
  }
  if (step == nullptr && rename(temp.c_str(), path.c_str()) != 0) {
    step = "rename over";
    error = errno;
  }
  if (step != nullptr) {
    unlink(temp.c_str());
    *reason = std::string("cannot ") + step + " the file: " + ErrnoText(error);
    return false;
  }
  // Make the rename itself durable.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const bool synced = fsync(dir) == 0;
    const int syncError = errno;
    close(dir);
    if (!synced && syncError != EINVAL) {
      *reason = "written, but the folder could not be flushed: " + ErrnoText(syncError);
      return false;
    }
  }
  return true;
}

// ---- Readable printing ------------------------------------------------------

void PrintString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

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
      PrintString(out, cf::StringUTF8(static_cast<CFStringRef>(value)));
      break;
    case cf::kTypeIDNumber: {
      const cf::NumberValue number = cf::NumberGetExactValue(static_cast<CFNumberRef>(value));
      if (number.kind == cf::NumberValue::kSigned) {
        out += std::to_string(number.s);
      } else if (number.kind == cf::NumberValue::kUnsigned) {
        out += std::to_string(number.u);
      } else {
        // The shortest text that reads back as the same value.
        char text[64];
        const auto result = std::to_chars(text, text + sizeof text, number.d);
        out.append(text, result.ptr);
      }
      break;
    }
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
        PrintString(out, cf::StringUTF8(key));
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
  if (!WriteAll(STDOUT_FILENO, reinterpret_cast<const UInt8*>(out.data()), out.size())) {
    std::cerr << "plutil: cannot write standard output: " << ErrnoText(errno) << "\n";
    return 1;
  }
  return 0;
}

int Convert(const std::vector<std::string>& files, const std::optional<std::string>& output) {
  int status = 0;
  for (const std::string& file : files) {
    std::string reason;
    const CFOwned<CFPropertyListRef> plist = Load(file, &reason);
    if (!plist) {
      std::cerr << "plutil: " << file << ": " << reason << "\n";
      status = 1;
      continue;
    }
    const CFOwned<CFDataRef> xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, plist);
    if (!xml) {
      std::cerr << "plutil: " << file << ": cannot be written as an XML property list\n";
      status = 1;
      continue;
    }
    const std::span<const UInt8> bytes = cf::DataBytes(xml);
    std::string destination = output.value_or(file);
    if (destination == "-") {
      if (!WriteAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
        std::cerr << "plutil: cannot write standard output: " << ErrnoText(errno) << "\n";
        status = 1;
      }
      continue;
    }
    if (!output) {
      // In place through a symbolic link rewrites the file it names, not the link.
      if (char* real = realpath(file.c_str(), nullptr)) {
        destination = real;
        std::free(real);
      }
    }
    if (!WriteFileAtomically(destination, bytes, &reason)) {
      std::cerr << "plutil: " << destination << ": " << reason << "\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  enum class Command { kNone, kLint, kPrint, kConvert } command = Command::kNone;
  std::optional<std::string> output;
  std::vector<std::string> files;
  bool optionsDone = false;
  const auto setCommand = [&](Command next) {
    if (command != Command::kNone) return false;
    command = next;
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsDone || arg == "-" || arg.empty() || arg[0] != '-') {
      files.emplace_back(arg);
    } else if (arg == "--") {
      optionsDone = true;
    } else if (arg == "-help" || arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "-lint") {
      if (!setCommand(Command::kLint)) return Usage("give only one of -lint, -p and -convert");
    } else if (arg == "-p") {
      if (!setCommand(Command::kPrint)) return Usage("give only one of -lint, -p and -convert");
    } else if (arg == "-convert") {
      if (!setCommand(Command::kConvert)) return Usage("give only one of -lint, -p and -convert");
      if (++i >= argc) return Usage("-convert needs a format");
      if (std::string_view(argv[i]) != "xml1") {
        return Usage("unsupported format '" + std::string(argv[i]) + "' (only xml1 is supported)");
      }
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
  if (output && command != Command::kConvert) return Usage("-o goes with -convert only");
  switch (command) {
    case Command::kLint:
      return Lint(files);
    case Command::kPrint:
      if (files.size() != 1) return Usage("-p takes one file");
      return PrintFile(files.front());
    case Command::kConvert:
      if (output && files.size() != 1) return Usage("-o goes with one file only");
      if (!output && std::find(files.begin(), files.end(), "-") != files.end()) {
        return Usage("converting standard input needs -o");
      }
      return Convert(files, output);
    case Command::kNone:
      break;
  }
  return 1;
}
