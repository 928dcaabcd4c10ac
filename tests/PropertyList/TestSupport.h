// Helpers shared by the property-list tests: private temporary folders
// (the suites' TempDir), running a program and capturing what it prints,
// and parsing text.
#pragma once

#include "CFInternal.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace plisttest {

using orlettest::TempDir;

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Output is buffered and a failed open only sets the stream's error state, so this one check
  // after the flush catches open and write errors alike. Left to the destructor, a late write
  // error would go unnoticed.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers that
// need the file must check for that.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using RunResult = orlettest::ProgramResult;

// Runs argv[0] (looked up in PATH) with the given standard input and
// collects both output streams until the program ends.
inline RunResult RunProgram(const std::vector<std::string>& args, const std::string& input = "") {
  orlettest::ProgramOptions options;
  options.input = input;
  return orlettest::RunProgram(args, options);
}

// The status is 0 only if python3 starts and can import plistlib, so this answers for the
// interpreter and the module together.
inline bool HavePython() { return RunProgram({"python3", "-c", "import plistlib"}).status == 0; }

inline CFOwned<CFDataRef> Bytes(const std::string& text) {
  return cf::DataCreate(std::vector<UInt8>(text.begin(), text.end()));
}

// Built from a range and not from a C string, so NUL bytes in the data are kept.
inline std::string Text(CFDataRef data) {
  const auto bytes = cf::DataBytes(data);
  return std::string(bytes.begin(), bytes.end());
}

// Parses text; *reason receives the reader's reason when it refuses.
inline CFOwned<CFPropertyListRef> Parse(const std::string& text,
                                        CFOptionFlags option = kCFPropertyListImmutable,
                                        std::string* reason = nullptr) {
  const CFOwned<CFDataRef> data = Bytes(text);
  CFOwned<CFStringRef> error;
  CFOwned<CFPropertyListRef> plist = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, option, &error);
  // The reason is overwritten on success too, so a string reused across calls does not keep an
  // earlier refusal.
  if (reason != nullptr) *reason = error ? std::string(cf::StringUTF8(error)) : std::string();
  return plist;
}

// A refusal comes back as an empty string. It cannot be mistaken for output, since written
// documents start with the XML header.
inline std::string Write(CFPropertyListRef plist) {
  const CFOwned<CFDataRef> data = CFPropertyListCreateXMLData(kCFAllocatorDefault, plist);
  return data ? Text(data) : std::string();
}

// Lets a test pass any owned handle directly. The cast to the untyped reference selects the plain
// overload above, which does the work.
template <class Ref>
std::string Write(const CFOwned<Ref>& plist) {
  return Write(static_cast<CFPropertyListRef>(plist.get()));
}

// A document holding one value, in the form the writer uses.
inline std::string Doc(const std::string& body) {
  // The tests compare this byte for byte, so the line breaks count. The body stands unindented
  // directly inside the plist element.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

// Building values through the public calls.
inline CFOwned<CFNumberRef> Int(int64_t value) {
  // The number type must match the width of the variable pointed to. Values above the int64_t
  // maximum do not fit here; the tests build those with cf::NumberCreateUnsigned.
  return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}
inline CFOwned<CFNumberRef> Real(double value) {
  return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value);
}
inline CFOwned<CFStringRef> Str(const std::string& utf8) {
  // The explicit length lets a string carry embedded NULs, and the final false says that the bytes
  // are not an external representation with a byte order mark.
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
                                 static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
}
inline CFOwned<CFDataRef> Data(const std::vector<UInt8>& bytes) {
  return CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
}
inline CFOwned<CFDateRef> Date(CFAbsoluteTime at) { return CFDateCreate(kCFAllocatorDefault, at); }

inline CFOwned<CFArrayRef> Array(const std::vector<CFOwned<CFTypeRef>>& values) {
  CFOwned<CFMutableArrayRef> array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
  // The array takes its own reference to each element, so the handles in values can release theirs
  // afterwards.
  for (const auto& value : values) CFArrayAppendValue(array, value);
  return array;
}
inline CFOwned<CFDictionaryRef> Dict(const std::vector<std::pair<std::string, CFOwned<CFTypeRef>>>& entries) {
  CFOwned<CFMutableDictionaryRef> dict = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (const auto& [key, value] : entries) {
    const CFOwned<CFStringRef> keyString = Str(key);
    // Setting a key that is already there replaces its value, so the last of two equal keys wins.
    // The dictionary retains the key, which is why keyString may end with each pass.
    CFDictionarySetValue(dict, keyString, value);
  }
  return dict;
}

}  // namespace plisttest
