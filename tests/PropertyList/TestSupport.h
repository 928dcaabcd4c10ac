// Helpers shared by the property-list tests: private temporary folders
// (the suites' TempDir), running a program and capturing what it prints,
// and parsing text.
#pragma once

#include "CFInternal.h"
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
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up in PATH) with the given standard input and
// collects both output streams until the program ends.
inline RunResult RunProgram(const std::vector<std::string>& args, const std::string& input = "") {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  if (spawned != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    result.err = "cannot start " + args[0];
    return result;
  }
  size_t written = 0;
  int inFd = inPipe[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) close(fds[2].fd);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

inline bool HavePython() { return RunProgram({"python3", "-c", "import plistlib"}).status == 0; }

inline CFOwned<CFDataRef> Bytes(const std::string& text) {
  return cf::DataCreate(std::vector<UInt8>(text.begin(), text.end()));
}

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
  if (reason != nullptr) *reason = error ? std::string(cf::StringUTF8(error)) : std::string();
  return plist;
}

inline std::string Write(CFPropertyListRef plist) {
  const CFOwned<CFDataRef> data = CFPropertyListCreateXMLData(kCFAllocatorDefault, plist);
  return data ? Text(data) : std::string();
}

template <class Ref>
std::string Write(const CFOwned<Ref>& plist) {
  return Write(static_cast<CFPropertyListRef>(plist.get()));
}

// A document holding one value, in the form the writer uses.
inline std::string Doc(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

// Building values through the public calls.
inline CFOwned<CFNumberRef> Int(int64_t value) {
  return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value);
}
inline CFOwned<CFNumberRef> Real(double value) {
  return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value);
}
inline CFOwned<CFStringRef> Str(const std::string& utf8) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(utf8.data()),
                                 static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
}
inline CFOwned<CFDataRef> Data(const std::vector<UInt8>& bytes) {
  return CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size()));
}
inline CFOwned<CFDateRef> Date(CFAbsoluteTime at) { return CFDateCreate(kCFAllocatorDefault, at); }

inline CFOwned<CFArrayRef> Array(const std::vector<CFOwned<CFTypeRef>>& values) {
  CFOwned<CFMutableArrayRef> array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
  for (const auto& value : values) CFArrayAppendValue(array, value);
  return array;
}
inline CFOwned<CFDictionaryRef> Dict(const std::vector<std::pair<std::string, CFOwned<CFTypeRef>>>& entries) {
  CFOwned<CFMutableDictionaryRef> dict = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (const auto& [key, value] : entries) {
    const CFOwned<CFStringRef> keyString = Str(key);
    CFDictionarySetValue(dict, keyString, value);
  }
  return dict;
}

}  // namespace plisttest
