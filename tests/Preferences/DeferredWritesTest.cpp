// Saves handed to the writer thread: what this process reads meanwhile,
// what reaches the disk, when, and how a failed write is reported.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "CFPreferences_SharedAppValue.h"
#include "TestRoot.h"
#include "WaitFor.h"

namespace {

constexpr const char* kApp = "com.corvane.usb.orlet.driver";

class DeferredWritesTest : public TestRoot {
 protected:
  void SetUp() override {
    TestRoot::SetUp();
    CFPreferences_DeferSharedWrites(true);
  }
  void TearDown() override {
    CFPreferences_DeferSharedWrites(false);
    (void)CFPreferences_SynchronizeSharedWrites();
  }

  // The value under key as the file on the disk holds it, read without the
  // module; -1 when the file or the key is not there.
  long long OnDisk(const char* key) const {
    const std::string text = ReadText(PrefsFile(kApp));
    CFOwned<CFDataRef> data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                           static_cast<CFIndex>(text.size()));
    CFOwned<CFPropertyListRef> root =
        CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
    if (!root || CFGetTypeID(root) != CFDictionaryGetTypeID()) return -1;
    CFOwned<CFStringRef> name = Str(key);
    return NumberOf(CFDictionaryGetValue(static_cast<CFDictionaryRef>(root.get()), name.get()));
  }
  long long InProcess(const char* key) const {
    CFOwned<CFStringRef> name = Str(key);
    CFOwned<CFPropertyListRef> value = CFPreferences_CopySharedAppValue(name, fApp);
    return NumberOf(value.get());
  }
  bool Set(const char* key, long long value) {
    CFOwned<CFStringRef> name = Str(key);
    CFOwned<CFNumberRef> number = Int(value);
    return CFPreferences_SetSharedAppValue(name, number, fApp);
  }
  static long long NumberOf(CFTypeRef value) {
    long long out = -1;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &out))
      return -1;
    return out;
  }

  CFOwned<CFStringRef> fApp = Str(kApp);
};

// Sets in quick succession each build on the one before, although none may
// be on the disk yet; the disk then comes to hold all of them by itself.
TEST_F(DeferredWritesTest, EachSetBuildsOnTheLastAndTheDiskFollows) {
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(Set("Input Gain", round));
    ASSERT_TRUE(Set("Monitor Mix", -round));
    ASSERT_TRUE(Set("Output Volume", 2 * round));
    ASSERT_EQ(InProcess("Input Gain"), round);
    ASSERT_EQ(InProcess("Monitor Mix"), -round);
    ASSERT_EQ(InProcess("Output Volume"), 2 * round);
  }
  // No synchronizing: the writer thread gets there on its own.
  ASSERT_TRUE(orlettest::WaitFor([&] { return OnDisk("Output Volume") == 98; }));
  EXPECT_EQ(OnDisk("Input Gain"), 49);
  EXPECT_EQ(OnDisk("Monitor Mix"), -49);
  EXPECT_EQ(CFPreferences_SynchronizeSharedWrites(), 0);
}

// A write that fails on the writer thread is not lost silently: the next
// save of the file, or the synchronization, reports it once.
TEST_F(DeferredWritesTest, AFailedWriteIsReportedOnce) {
  ASSERT_TRUE(Set("Input Gain", 1));
  ASSERT_EQ(CFPreferences_SynchronizeSharedWrites(), 0);
  // A folder where the file stands: neither a rename over it nor a rewrite
  // in place can save.
  ASSERT_EQ(unlink(PrefsFile(kApp).c_str()), 0);
  ASSERT_EQ(mkdir(PrefsFile(kApp).c_str(), 0755), 0);
  ASSERT_TRUE(Set("Input Gain", 2));  // handed over; the failure comes later
  EXPECT_NE(CFPreferences_SynchronizeSharedWrites(), 0);
  EXPECT_EQ(CFPreferences_SynchronizeSharedWrites(), 0) << "reported once";

  ASSERT_TRUE(Set("Input Gain", 3));
  ASSERT_TRUE(orlettest::WaitFor([&] { return !Set("Input Gain", 4); })) << "the next save reports it";
}

// A process that exits normally with saves waiting leaves them on the disk;
// one that is killed leaves a whole file, old or new.
TEST_F(DeferredWritesTest, WaitingSavesReachTheDiskAtExitAndAKillTearsNothing) {
  ASSERT_TRUE(Set("Output Volume", 7));
  ASSERT_EQ(CFPreferences_SynchronizeSharedWrites(), 0);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "exited");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int value = 100; value <= 300; ++value) (void)Set("Output Volume", value);
      if (killed) raise(SIGKILL);
      std::exit(0);  // no synchronizing: the exit does it
    }
    std::optional<int> status = orlettest::WaitForExit(child);
    ASSERT_TRUE(status.has_value());
    const long long saved = OnDisk("Output Volume");
    if (killed) {
      EXPECT_TRUE(saved == 7 || (saved >= 100 && saved <= 300)) << "a whole file, old or new: " << saved;
    } else {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
      EXPECT_EQ(saved, 300);
    }
  }
}

}  // namespace
