#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "CFPreferences_SharedAppValue.h"
#include "OrletPaths.h"
#include "CFPreferences_SharedAppValuePrivate.h"
#include "TestRoot.h"

namespace {

constexpr const char* kApp = "com.corvane.usb.orlet.driver";

class SharedPrefsFileTest : public TestRoot {
 protected:
  CFOwned<CFStringRef> fApp = Str(kApp);

  // The file parsed by the platform reader, independent of the module.
  static CFOwned<CFPropertyListRef> ParseFile(const std::string& path) {
    const std::string text = ReadText(path);
    CFOwned<CFDataRef> data = CFDataCreate(kCFAllocatorDefault,
                                           reinterpret_cast<const UInt8*>(text.data()),
                                           static_cast<CFIndex>(text.size()));
    return CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable,
                                           nullptr);
  }
  static CFOwned<CFDictionaryRef> Dictionary(std::initializer_list<std::pair<const char*, long long>> entries) {
    CFOwned<CFMutableDictionaryRef> dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (const auto& [key, value] : entries) {
      CFOwned<CFStringRef> k = Str(key);
      CFOwned<CFNumberRef> v = Int(value);
      CFDictionarySetValue(dictionary, k.get(), v.get());
    }
    return CFOwned<CFDictionaryRef>(std::move(dictionary));
  }
  void ExpectFileHolds(const CFOwned<CFDictionaryRef>& expected) {
    CFOwned<CFPropertyListRef> parsed = ParseFile(PrefsFile(kApp));
    ASSERT_TRUE(parsed) << ReadText(PrefsFile(kApp));
    EXPECT_TRUE(CFEqual(parsed, expected)) << ReadText(PrefsFile(kApp));
  }
  static long long IntValue(CFTypeRef value) {
    long long out = 0;
    EXPECT_NE(value, nullptr);
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return -999999;
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &out));
    return out;
  }
};

TEST_F(SharedPrefsFileTest, FirstSetMakesTheFoldersAndAFileWithJustThatKey) {
  CFOwned<CFStringRef> key = Str("Input Gain");
  EXPECT_FALSE(CFPreferences_CopySharedAppValue(key, fApp));

  const mode_t previous = umask(022);
  CFOwned<CFNumberRef> five = Int(5);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(key, five.get(), fApp));
  // The umask is left alone; the modes are given explicitly.
  EXPECT_EQ(umask(previous), 022u);
  EXPECT_EQ(ModeOf(PrefsFolder()), 07777u);
  EXPECT_EQ(ModeOf(PrefsFile(kApp)), 0666u);
  ExpectFileHolds(Dictionary({{"Input Gain", 5}}));
  EXPECT_EQ(IntValue(CFPreferences_CopySharedAppValue(key, fApp).get()), 5);

  // The folders now exist: that is no error, and other keys are kept.
  CFOwned<CFStringRef> other = Str("Monitor Mix");
  CFOwned<CFNumberRef> mix = Int(-656);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(other, mix.get(), fApp));
  ExpectFileHolds(Dictionary({{"Input Gain", 5}, {"Monitor Mix", -656}}));
  // The new content replaced the file: no temporary file is left beside it.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PrefsFolder())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(SharedPrefsFileTest, FileWithoutADictionaryReadsAsEmptyAndIsReplacedOnSet) {
  const std::string cases[] = {
      PlistWithBody("<array><integer>1</integer></array>"),
      PlistWithBody("<dict><key>Input Gain</key><integer>abc</integer></dict>"),
      PlistWithBody("<dict><key>Input Gain</key><integer>1</integer>"),  // torn
      "",
      "not xml at all",
  };
  CFOwned<CFStringRef> key = Str("Input Gain");
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    WriteText(PrefsFile(kApp), content);
    EXPECT_FALSE(CFPreferences_CopySharedAppValue(key, fApp));
    CFOwned<CFMutableDictionaryRef> dictionary = CFPreferences_CopySharedPrefsDictionary(fApp);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(CFDictionaryGetCount(dictionary), 0);
    CFOwned<CFNumberRef> seven = Int(7);
    ASSERT_TRUE(CFPreferences_SetSharedAppValue(key, seven.get(), fApp));
    ExpectFileHolds(Dictionary({{"Input Gain", 7}}));
  }
}

TEST_F(SharedPrefsFileTest, RemovingAKey) {
  CFOwned<CFStringRef> gain = Str("Input Gain");
  CFOwned<CFStringRef> absent = Str("Output Volume");
  // Without a file, removing an absent key makes a file with an empty dictionary.
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(absent, nullptr, fApp));
  ExpectFileHolds(Dictionary({}));

  CFOwned<CFNumberRef> one = Int(1);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one.get(), fApp));
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(absent, nullptr, fApp));
  ExpectFileHolds(Dictionary({{"Input Gain", 1}}));
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, nullptr, fApp));
  ExpectFileHolds(Dictionary({}));
}

TEST_F(SharedPrefsFileTest, WholeDictionary) {
  CFOwned<CFNumberRef> one = Int(1);
  CFOwned<CFStringRef> gain = Str("Input Gain");
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one.get(), fApp));
  const std::string before = ReadText(PrefsFile(kApp));

  // Without a dictionary nothing is written.
  EXPECT_FALSE(CFPreferences_SetSharedPrefsDictionary(nullptr, fApp));
  EXPECT_EQ(ReadText(PrefsFile(kApp)), before);

  // A dictionary becomes the whole content.
  CFOwned<CFDictionaryRef> replacement = Dictionary({{"Monitor Mix", 3}, {"Output Volume", 2}});
  ASSERT_TRUE(CFPreferences_SetSharedPrefsDictionary(replacement, fApp));
  ExpectFileHolds(replacement);

  // The copy is mutable down to its leaves and is the caller's own.
  CFOwned<CFMutableDictionaryRef> copy = CFPreferences_CopySharedPrefsDictionary(fApp);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(CFEqual(copy, replacement));
  CFDictionaryRemoveValue(copy, CFSTR("Monitor Mix"));
  ExpectFileHolds(replacement);
}

TEST_F(SharedPrefsFileTest, AFailedSaveLeavesThePreviousFile) {
  CFOwned<CFStringRef> gain = Str("Input Gain");
  CFOwned<CFNumberRef> one = Int(1);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one.get(), fApp));
  const std::string before = ReadText(PrefsFile(kApp));

  // An object that is no property list can't be written.
  CFOwned<CFURLRef> notAPropertyList =
      CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>("/x"), 2, false);
  EXPECT_FALSE(CFPreferences_SetSharedAppValue(gain, notAPropertyList.get(), fApp));
  EXPECT_EQ(ReadText(PrefsFile(kApp)), before);
  EXPECT_EQ(IntValue(CFPreferences_CopySharedAppValue(gain, fApp).get()), 1);
}

TEST_F(SharedPrefsFileTest, APlainFileWhereAFolderBelongsFailsTheSave) {
  // Below the shared folder: the module's own folder making fails.
  std::filesystem::create_directories(SharedFolder());
  WriteText(PrefsFolder(), "in the way");
  CFOwned<CFNumberRef> one = Int(1);
  CFOwned<CFStringRef> gain = Str("Input Gain");
  EXPECT_FALSE(CFPreferences_SetSharedAppValue(gain, one.get(), fApp));
  CFOwned<CFDictionaryRef> empty = Dictionary({});
  EXPECT_FALSE(CFPreferences_SetSharedPrefsDictionary(empty, fApp));
  EXPECT_EQ(ReadText(PrefsFolder()), "in the way");

  // In the user domain: the location can't be formed, so nothing is touched.
  const std::string userFolder = orlettest::UserConfigFolder(fHome);
  std::filesystem::remove(PrefsFolder());
  std::filesystem::remove_all(userFolder);
  WriteText(userFolder, "in the way");
  ASSERT_EQ(ReadText(userFolder), "in the way");
  EXPECT_FALSE(CFPreferences_SetSharedAppValue(gain, one.get(), fApp));
  EXPECT_FALSE(CFPreferences_CopySharedPrefsDictionary(fApp));
  EXPECT_FALSE(std::filesystem::exists(PrefsFolder()));
}

TEST_F(SharedPrefsFileTest, CurrentApplicationWithoutABundleIdentifierFailsEverywhere) {
  // This test program is a bare program: its main bundle has no identifier.
  ASSERT_EQ(CFBundleGetIdentifier(CFBundleGetMainBundle()), nullptr);
  CFOwned<CFStringRef> gain = Str("Input Gain");
  CFOwned<CFNumberRef> one = Int(1);
  CFOwned<CFDictionaryRef> empty = Dictionary({});
  EXPECT_FALSE(CFPreferences_CopySharedAppValue(gain, kCFPreferencesCurrentApplication));
  EXPECT_FALSE(CFPreferences_SetSharedAppValue(gain, one.get(), kCFPreferencesCurrentApplication));
  EXPECT_FALSE(CFPreferences_CopySharedPrefsDictionary(kCFPreferencesCurrentApplication));
  EXPECT_FALSE(CFPreferences_SetSharedPrefsDictionary(empty, kCFPreferencesCurrentApplication));
  EXPECT_FALSE(std::filesystem::exists(fRoot + "/Users"));
}

TEST_F(SharedPrefsFileTest, CurrentApplicationIsTheMainBundlesIdentifier) {
  const std::string contents = fTop + "/Pane.app/Contents";
  std::filesystem::create_directories(contents + "/MacOS");
  WriteText(contents + "/Info.plist",
            PlistWithBody("<dict><key>CFBundleIdentifier</key><string>com.example.bundled</string>"
                          "<key>CFBundleExecutable</key><string>SharedPrefsSetTool</string></dict>"));
  const std::string tool = contents + "/MacOS/SharedPrefsSetTool";
  std::filesystem::copy_file(ORLET_PREFS_SET_TOOL, tool);
  std::vector<std::string> env = {"HOME=" + fHome, "ORLET_ROOT=" + fRoot};
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = getenv(passed)) env.push_back(std::string(passed) + "=" + value);
  }
  ASSERT_EQ(RunProgram(tool, {"-", "Input Gain", "12"}, env), 0);
  CFOwned<CFStringRef> bundled = Str("com.example.bundled");
  CFOwned<CFStringRef> gain = Str("Input Gain");
  EXPECT_EQ(IntValue(CFPreferences_CopySharedAppValue(gain, bundled).get()), 12);
}

TEST_F(SharedPrefsFileTest, LocationIsTheSameForEveryAccountAndBounded) {
  auto pathFor = [&](CFStringRef app) -> std::string {
    CFOwned<CFURLRef> url = CFPreferences_CopySharedCFURLRef(app);
    if (!url) return "";
    UInt8 path[1024];
    EXPECT_TRUE(CFURLGetFileSystemRepresentation(url, true, path, sizeof path));
    return reinterpret_cast<const char*>(path);
  };
  for (const char* account : {"/alice", "/bob/", "/carol/nested"}) {
    const std::string home = fTop + account;
    std::filesystem::create_directories(home);
    fEnv.Set("HOME", home);
    EXPECT_EQ(pathFor(fApp), PrefsFile(kApp)) << account;
  }
  // UTF-8 identifiers are kept as they are.
  CFOwned<CFStringRef> accented = Str("com.example.caf\xc3\xa9");
  EXPECT_EQ(pathFor(accented), PrefsFile("com.example.caf\xc3\xa9"));

  // The identifier alone must fit its 1024-byte buffer; a formed path that
  // doesn't fit gives no location.
  CFOwned<CFStringRef> fits = Str(std::string(1023, 'a').c_str());
  CFOwned<CFStringRef> tooLong = Str(std::string(1024, 'a').c_str());
  EXPECT_EQ(pathFor(tooLong), "");
  EXPECT_EQ(pathFor(fits), "");
  EXPECT_EQ(pathFor(nullptr), "");
}

// The location is kept between calls, so this checks that it is never stale:
// it follows the environment, and folders the lookups make are made again
// when they have gone, as a location formed anew would.
TEST_F(SharedPrefsFileTest, KeptLocationFollowsTheEnvironmentAndRemakesRemovedFolders) {
  CFOwned<CFStringRef> gain = Str("Input Gain");
  CFOwned<CFNumberRef> one = Int(1);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one, fApp));
  const std::string firstRoot = fRoot;
  const std::string otherRoot = fTop + "/other-root";
  ASSERT_EQ(mkdir(otherRoot.c_str(), 0755), 0);
  fEnv.Set("ORLET_ROOT", otherRoot);
  EXPECT_EQ(CFPreferences_CopySharedAppValue(gain, fApp), nullptr);  // the other root has no file
  CFOwned<CFNumberRef> two = Int(2);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, two, fApp));
  EXPECT_TRUE(std::filesystem::exists(orlettest::SharedPrefsFile(otherRoot, kApp)));
  fEnv.Set("ORLET_ROOT", firstRoot);
  EXPECT_EQ(IntValue(CFPreferences_CopySharedAppValue(gain, fApp).get()), 1);

  struct Removed {
    std::string folder;
    mode_t mode;
    bool holdsTheFile;
  };
  for (const Removed& removed :
       {Removed{SharedFolder(), 01777, true}, Removed{orlettest::UserPreferencesFolder(fHome), 0700, false}}) {
    SCOPED_TRACE(removed.folder);
    std::filesystem::remove_all(removed.folder);
    CFOwned<CFPropertyListRef> value = CFPreferences_CopySharedAppValue(gain, fApp);
    if (removed.holdsTheFile) {
      EXPECT_EQ(value, nullptr);
    } else {
      EXPECT_EQ(IntValue(value.get()), 1);
    }
    struct stat info;
    ASSERT_EQ(stat(removed.folder.c_str(), &info), 0) << "the lookup makes the folder again";
    EXPECT_EQ(info.st_mode & 07777, removed.mode);
    ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one, fApp));
    EXPECT_EQ(IntValue(CFPreferences_CopySharedAppValue(gain, fApp).get()), 1);
  }
}

TEST_F(SharedPrefsFileTest, SaveKeepsAnExistingFilesModeAndReplacesALinkWithoutFollowingIt) {
  CFOwned<CFStringRef> gain = Str("Input Gain");
  CFOwned<CFNumberRef> one = Int(1);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one.get(), fApp));
  ASSERT_EQ(chmod(PrefsFile(kApp).c_str(), 0640), 0);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one.get(), fApp));
  EXPECT_EQ(ModeOf(PrefsFile(kApp)), 0640u);

  // A link at the path: not read through, and replaced by the new file
  // rather than written through.
  const std::string victim = fTop + "/victim";
  WriteText(victim, PlistWithBody("<dict><key>Input Gain</key><integer>9</integer></dict>"));
  ASSERT_EQ(unlink(PrefsFile(kApp).c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), PrefsFile(kApp).c_str()), 0);
  EXPECT_FALSE(CFPreferences_CopySharedAppValue(gain, fApp));
  const std::string victimBefore = ReadText(victim);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one.get(), fApp));
  EXPECT_EQ(ReadText(victim), victimBefore);
  struct stat info;
  ASSERT_EQ(lstat(PrefsFile(kApp).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ModeOf(PrefsFile(kApp)), 0666u);
}

// Whatever stands at the path, the reader neither hangs, nor follows a link,
// nor reads without bound, nor expands entities: all of these read as absent.
TEST_F(SharedPrefsFileTest, HostileFilesReadAsAbsent) {
  const std::string path = PrefsFile(kApp);
  std::filesystem::create_directories(PrefsFolder());
  std::string deepUnclosed;
  for (int i = 0; i < 100000; ++i) deepUnclosed += "<array>";
  std::string deepBalanced = deepUnclosed;
  for (int i = 0; i < 100000; ++i) deepBalanced += "</array>";
  const std::string bomb =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n"
      "<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
      "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
      "]>\n<plist version=\"1.0\"><dict><key>Input Gain</key><string>&g;</string></dict></plist>\n";
  const std::string external =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
      "<plist version=\"1.0\"><dict><key>Input Gain</key><string>&x;</string></dict></plist>\n";
  // A valid document just over the size limit, padded with white space.
  const std::string valid = PlistWithBody("<dict><key>Input Gain</key><integer>1</integer></dict>");
  std::string oversized = valid;
  oversized.insert(oversized.rfind("</plist>"), kSharedPrefsMaxFileSize + 1 - valid.size(), ' ');

  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
      {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); }},
      {"folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0777), 0); }},
      {"100 MiB sparse file",
       [&] {
         const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(ftruncate(fd, 100 * 1024 * 1024), 0);
         ASSERT_EQ(close(fd), 0);
       }},
      {"one byte over the limit", [&] { WriteText(path, oversized); }},
      {"100000 open arrays", [&] { WriteText(path, PlistWithBody(deepUnclosed)); }},
      {"100000 nested arrays", [&] { WriteText(path, PlistWithBody(deepBalanced)); }},
      {"entity bomb", [&] { WriteText(path, bomb); }},
      {"external entity", [&] { WriteText(path, external); }},
  };
  CFOwned<CFStringRef> gain = Str("Input Gain");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(path);
    c.make();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(CFPreferences_CopySharedAppValue(gain, fApp));
    CFOwned<CFMutableDictionaryRef> dictionary = CFPreferences_CopySharedPrefsDictionary(fApp);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(CFDictionaryGetCount(dictionary), 0);
  }

  // A valid file of exactly the limit is read.
  std::string largest = oversized;
  largest.erase(largest.rfind("</plist>") - 1, 1);
  ASSERT_EQ(largest.size(), static_cast<size_t>(kSharedPrefsMaxFileSize));
  std::filesystem::remove_all(path);
  WriteText(path, largest);
  EXPECT_EQ(IntValue(CFPreferences_CopySharedAppValue(gain, fApp).get()), 1);

  // A save replaces a FIFO at the path instead of blocking on it.
  std::filesystem::remove_all(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  CFOwned<CFNumberRef> two = Int(2);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, two.get(), fApp));
  EXPECT_EQ(IntValue(CFPreferences_CopySharedAppValue(gain, fApp).get()), 2);
}

// A writer killed at any point leaves a file that parses to the old or the
// new content, never to something torn.
TEST_F(SharedPrefsFileTest, KilledWriterLeavesOldOrNewContent) {
  auto makeContent = [](long long value) {
    CFOwned<CFMutableDictionaryRef> dictionary = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (int i = 0; i < 2000; ++i) {
      CFOwned<CFStringRef> key = Str(("Channel " + std::to_string(i) + " Input Gain").c_str());
      CFOwned<CFNumberRef> number = Int(value + i);
      CFDictionarySetValue(dictionary, key.get(), number.get());
    }
    return CFOwned<CFDictionaryRef>(std::move(dictionary));
  };
  const CFOwned<CFDictionaryRef> contents[2] = {makeContent(1000), makeContent(-5000)};
  ASSERT_TRUE(CFPreferences_SetSharedPrefsDictionary(contents[0], fApp));

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay(0, 4000);  // microseconds
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 1;; ++i) (void)CFPreferences_SetSharedPrefsDictionary(contents[i % 2], fApp);
    }
    // A random pause on purpose: it picks the point at which the writer is
    // killed, and the test is that every such point is safe.
    usleep(static_cast<useconds_t>(delay(random)));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    CFOwned<CFPropertyListRef> parsed = ParseFile(PrefsFile(kApp));
    ASSERT_TRUE(parsed) << "round " << round << ": the file does not parse";
    ASSERT_TRUE(CFEqual(parsed, contents[0]) || CFEqual(parsed, contents[1])) << "round " << round;
  }
}

// Runs the set tool under ptrace and kills it on entering the first system
// call numbered syscallNumber. True when it got there and was killed.
bool KillSetToolAt(long syscallNumber, std::vector<std::string> env, std::string* failure) {
  std::vector<std::string> args = {ORLET_PREFS_SET_TOOL, kApp, "Output Volume", "7"};
  std::vector<char*> argv = ExecArray(args);
  std::vector<char*> envp = ExecArray(env);
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  // The exec stops the tool before its first instruction.
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    *failure = "the tool did not stop at its start";
    return false;
  }
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  int pass = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pass))) != 0) {
      *failure = "ptrace failed";
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return false;
    }
    pass = 0;
    if (waitpid(child, &status, 0) != child) return false;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      *failure = "the tool ended without making that call";
      return false;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status);  // an ordinary signal goes on to the tool
      continue;
    }
    struct __ptrace_syscall_info info {};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY || static_cast<long>(info.entry.nr) != syscallNumber) continue;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return WIFSIGNALED(status);
  }
}

// A writer killed while the new content is being written or flushed leaves
// the old file as it was and nothing else in the shared folder.
TEST_F(SharedPrefsFileTest, KilledWriterLeavesNoStrayFile) {
  CFOwned<CFStringRef> gain = Str("Input Gain");
  CFOwned<CFNumberRef> one = Int(1);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one.get(), fApp));
  const std::string before = ReadText(PrefsFile(kApp));
  std::vector<std::string> env = {"HOME=" + fHome, "ORLET_ROOT=" + fRoot, "TMPDIR=" + fTemp};
  for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = getenv(passed)) env.push_back(std::string(passed) + "=" + value);
  }
  const struct {
    const char* step;
    long call;
  } points[] = {{"writing", SYS_pwrite64}, {"flushing", SYS_fsync}};
  for (const auto& point : points) {
    SCOPED_TRACE(point.step);
    std::string failure;
    if (!KillSetToolAt(point.call, env, &failure)) {
      if (failure.empty()) GTEST_SKIP() << "tracing a child is not allowed here";
      FAIL() << failure;
    }
    EXPECT_EQ(ReadText(PrefsFile(kApp)), before);
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(PrefsFolder()))
      entries.push_back(entry.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{std::string(kApp) + ".plist"});
  }
}

// A plist with one integer under "Level", padded so that every value gives
// the same number of bytes: a rewrite in place then keeps inode and size.
std::string LevelFile(int value) {
  char number[16];
  std::snprintf(number, sizeof number, "%06d", value);
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                     "<dict>\n\t<key>Level</key>\n\t<integer>") +
         number + "</integer>\n</dict>\n</plist>\n";
}

// Overwrites the file's bytes through its own inode, as a writer that
// rewrites in place does.
void RewriteSameInode(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(close(fd), 0);
}

// Waits until the kernel's coarse clock, which stamps changes, has moved past
// the file's change time, so that a read now may keep its parse.
void WaitPastChangeTime(const std::string& path) {
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  for (;;) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > info.st_ctim.tv_sec ||
        (now.tv_sec == info.st_ctim.tv_sec && now.tv_nsec > info.st_ctim.tv_nsec))
      return;
    sched_yield();
  }
}

long long ReadLevel(CFStringRef app) {
  CFOwned<CFStringRef> key = CFStringCreateWithCString(kCFAllocatorDefault, "Level", kCFStringEncodingUTF8);
  CFOwned<CFPropertyListRef> value = CFPreferences_CopySharedAppValue(key, app);
  long long out = -1;
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberLongLongType, &out))
    return -1;
  return out;
}

struct timespec ChangeTime(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_ctim;
}

// Two versions of the file written within one tick of the clock that stamps
// change times, with the same inode and size, still read as two versions.
// The file lies on a ramfs mounted in a private mount namespace: unlike ext4
// or tmpfs, ramfs stamps every change with the coarse clock (no multigrain
// timestamps), so two quick rewrites do get one change time there.
TEST_F(SharedPrefsFileTest, ChangesWithinOneTimestampTickAreSeen) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", fRoot.c_str(), "ramfs", 0, nullptr) != 0)
      _exit(77);
    const std::string path = PrefsFile(kApp);
    WriteText(path, LevelFile(0));
    int sameStamp = 0;
    for (int round = 1; round <= 200; ++round) {
      RewriteSameInode(path, LevelFile(2 * round));
      const struct timespec first = ChangeTime(path);
      if (ReadLevel(fApp) != 2 * round) _exit(1);
      RewriteSameInode(path, LevelFile(2 * round + 1));
      const struct timespec second = ChangeTime(path);
      if (ReadLevel(fApp) != 2 * round + 1) _exit(1);
      if (first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec) ++sameStamp;
    }
    _exit(sameStamp > 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private ramfs here (needs root)";
  EXPECT_NE(WEXITSTATUS(status), 1) << "a rewrite within one tick read as the old version";
  EXPECT_NE(WEXITSTATUS(status), 2) << "no two versions got the same change time";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A parse kept from a settled file gives way to each kind of change.
TEST_F(SharedPrefsFileTest, AKeptParseGivesWayToEveryChange) {
  const std::string path = PrefsFile(kApp);
  const std::string other = PrefsFolder() + "/other.plist";
  struct Change {
    const char* what;
    std::function<void(int value)> make;
  };
  const std::vector<Change> changes = {
      {"rewritten in place", [&](int value) { RewriteSameInode(path, LevelFile(value)); }},
      {"replaced by rename", [&](int value) {
         WriteText(other, LevelFile(value));
         ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
       }},
      {"saved by the module", [&](int value) {
         CFOwned<CFStringRef> key = Str("Level");
         CFOwned<CFNumberRef> number = Int(value);
         ASSERT_TRUE(CFPreferences_SetSharedAppValue(key, number, fApp));
       }},
      {"grown", [&](int value) { WriteText(path, LevelFile(value) + "\n\n"); }},
  };
  int value = 100;
  WriteText(path, LevelFile(value));
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    WaitPastChangeTime(path);
    ASSERT_EQ(ReadLevel(fApp), value);
    ASSERT_EQ(ReadLevel(fApp), value);  // now from the kept parse
    change.make(++value);
    EXPECT_EQ(ReadLevel(fApp), value);
  }
  WaitPastChangeTime(path);
  ASSERT_EQ(ReadLevel(fApp), value);
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_EQ(ReadLevel(fApp), -1) << "a removed file reads as absent";
}

}  // namespace
