// A private root for each test: ORLET_ROOT, HOME and TMPDIR point into a
// fresh temporary folder that is removed afterwards.
#pragma once

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include "EnvGuard.h"
#include "OrletPaths.h"
#include "RunProgram.h"
#include "TempDir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class TestRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    fTop = fFolder.Path();
    fRoot = fTop + "/root";
    fHome = fTop + "/home";
    fTemp = fTop + "/tmp";
    for (const auto& folder : {fRoot, fHome, fTemp}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    orlettest::IsolateUserFolders(fEnv, fRoot, fHome, fTemp);
  }

  std::string SharedFolder() const { return orlettest::SharedFolder(fRoot); }
  std::string PrefsFolder() const { return orlettest::SharedPrefsFolder(fRoot); }
  std::string PrefsFile(const std::string& app) const { return orlettest::SharedPrefsFile(fRoot, app); }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
  }

  // The environment goes back before the folder goes.
  orlettest::TempDir fFolder{"orlet-prefs"};
  orlettest::EnvGuard fEnv;
  std::string fTop, fRoot, fHome, fTemp;
};

using orlettest::ExecArray;

// Runs program with exactly these arguments and environment; its exit
// status, or -1 when it did not exit normally. What it says on standard
// error is passed on, for the test's log.
inline int RunProgram(const std::string& program, std::vector<std::string> args, std::vector<std::string> env) {
  args.insert(args.begin(), program);
  orlettest::ProgramOptions options;
  options.environment = std::move(env);
  options.inheritEnvironment = false;
  const orlettest::ProgramResult run = orlettest::RunProgram(args, options);
  std::cerr << run.err;
  return run.status > 128 ? -1 : run.status;
}

inline std::string PlistWithBody(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

inline CFOwned<CFStringRef> Str(const char* text) {
  return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}

inline CFOwned<CFNumberRef> Int(long long value) {
  return CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &value);
}
