// Two real accounts reach the same shared file and take turns saving into it.
// Needs root to make the accounts and to run the writer as each of them.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "CFPreferences_SharedAppValue.h"
#include "TestRoot.h"

namespace {

constexpr const char* kApp = "com.corvane.usb.orlet.driver";

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

bool FindAccount(const char* name, Account& account) {
  struct passwd* entry = getpwnam(name);
  if (entry == nullptr) return false;
  account.uid = entry->pw_uid;
  account.gid = entry->pw_gid;
  return true;
}

// Makes a system account without a home when it is missing. Another test
// run may make it at the same moment, so the lookup decides.
bool EnsureAccount(const char* name, Account& account) {
  if (FindAccount(name, account)) return true;
  (void)RunProgram("/usr/sbin/useradd",
            {"--system", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", name},
            {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
  return FindAccount(name, account);
}

// The shared file holds these integer values and nothing else.
void ExpectSharedIntegers(std::initializer_list<std::pair<const char*, int>> expected) {
  CFOwned<CFStringRef> app = Str(kApp);
  CFOwned<CFMutableDictionaryRef> dictionary = CFPreferences_CopySharedPrefsDictionary(app);
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(CFDictionaryGetCount(dictionary), static_cast<CFIndex>(expected.size()));
  for (const auto& [key, value] : expected) {
    CFOwned<CFStringRef> k = Str(key);
    int stored = 0;
    CFTypeRef entry = CFDictionaryGetValue(dictionary, k.get());
    ASSERT_NE(entry, nullptr) << key;
    ASSERT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(entry), kCFNumberIntType, &stored));
    EXPECT_EQ(stored, value) << key;
  }
}

class TwoAccountsTest : public TestRoot {
 protected:
  int SetAs(const Account& account, const char* key, int value) {
    std::vector<std::string> env = {"HOME=" + account.home, "ORLET_ROOT=" + fRoot,
                                    "PATH=/usr/bin:/bin"};
    for (const char* passed : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = getenv(passed)) env.push_back(std::string(passed) + "=" + value);
    }
    return RunProgram("/usr/bin/setpriv",
               {"--reuid=" + std::to_string(account.uid), "--regid=" + std::to_string(account.gid),
                "--clear-groups", fTool, kApp, key, std::to_string(value)},
               env);
  }
  // Gives the account a home of its own and the writer a copy that it can
  // run; false (with the reason in *skip) when the test root is out of its
  // reach.
  bool PrepareAccount(Account& account, const std::string& homeName, std::string* skip) {
    EXPECT_EQ(chmod(fTop.c_str(), 0755), 0);
    for (auto folder = std::filesystem::path(fTop).parent_path(); folder != folder.root_path();
         folder = folder.parent_path()) {
      if ((ModeOf(folder) & S_IXOTH) == 0) {
        *skip = folder.string() + " is closed to other accounts; set TMPDIR to a folder they can reach";
        return false;
      }
    }
    account.home = fTop + "/" + homeName;
    EXPECT_EQ(mkdir(account.home.c_str(), 0700), 0);
    EXPECT_EQ(chown(account.home.c_str(), account.uid, account.gid), 0);
    if (fTool.empty()) {
      fTool = fTop + "/set-tool";
      std::filesystem::copy_file(ORLET_PREFS_SET_TOOL, fTool);
      EXPECT_EQ(chmod(fTool.c_str(), 0755), 0);
    }
    return true;
  }
  std::string fTool;
};

TEST_F(TwoAccountsTest, BothAccountsSaveIntoTheSameFileInTurn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make two accounts and run as each";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
  Account first, second;
  ASSERT_TRUE(EnsureAccount("orletprefs1", first)) << "useradd failed";
  ASSERT_TRUE(EnsureAccount("orletprefs2", second)) << "useradd failed";

  std::string skip;
  if (!PrepareAccount(first, "home1", &skip) || !PrepareAccount(second, "home2", &skip)) GTEST_SKIP() << skip;
  // On a real system the shared folder is there before any account logs in.
  std::filesystem::create_directories(std::filesystem::path(SharedFolder()).parent_path());
  ASSERT_EQ(mkdir(SharedFolder().c_str(), 0777), 0);
  ASSERT_EQ(chmod(SharedFolder().c_str(), 01777), 0);

  // The first account makes the folders and the file; the second may not
  // rename over a file that the first owns in the sticky folder, so it
  // rewrites the world-writable file in place. Every save keeps the others' keys.
  ASSERT_EQ(SetAs(first, "Input Gain", 1), 0);
  ASSERT_EQ(SetAs(second, "Output Volume", 2), 0);
  ASSERT_EQ(SetAs(first, "Monitor Mix", 3), 0);
  ASSERT_EQ(SetAs(second, "Input Gain", 4), 0);

  struct stat info;
  ASSERT_EQ(lstat(PrefsFile(kApp).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, first.uid);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(ModeOf(PrefsFolder()), 07777u);

  ASSERT_NO_FATAL_FAILURE(ExpectSharedIntegers({{"Input Gain", 4}, {"Output Volume", 2}, {"Monitor Mix", 3}}));
  // Neither way of saving leaves a temporary file behind.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(PrefsFolder())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// The shared folder's preferences folder belongs to root and is closed to
// others (0755), while the file in it is open to every account (0666): an
// ordinary account can't make a fresh file there, but still saves by
// rewriting the file in place.
TEST_F(TwoAccountsTest, OrdinaryAccountSavesIntoAWritableFileInAFolderItCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make an account and run as it";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is missing";
  Account user;
  ASSERT_TRUE(EnsureAccount("orletprefs1", user)) << "useradd failed";
  std::string skip;
  if (!PrepareAccount(user, "home-user", &skip)) GTEST_SKIP() << skip;
  std::filesystem::create_directories(std::filesystem::path(SharedFolder()).parent_path());
  ASSERT_EQ(mkdir(SharedFolder().c_str(), 0777), 0);
  ASSERT_EQ(chmod(SharedFolder().c_str(), 01777), 0);

  CFOwned<CFStringRef> app = Str(kApp);
  CFOwned<CFStringRef> gain = Str("Input Gain");
  CFOwned<CFNumberRef> one = Int(1);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(gain, one.get(), app));  // as root
  ASSERT_EQ(chmod(PrefsFolder().c_str(), 0755), 0);
  ASSERT_EQ(chmod(PrefsFile(kApp).c_str(), 0666), 0);

  EXPECT_EQ(SetAs(user, "Monitor Mix", -700), 0);

  ASSERT_NO_FATAL_FAILURE(ExpectSharedIntegers({{"Input Gain", 1}, {"Monitor Mix", -700}}));
  struct stat info;
  ASSERT_EQ(lstat(PrefsFile(kApp).c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u) << "the file was rewritten, not replaced";
  EXPECT_EQ(info.st_mode & 07777, 0666u);
}

}  // namespace
