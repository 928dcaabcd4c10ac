#include <Carbon/Folders.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestRoot.h"

namespace {

class FoldersTest : public TestRoot {
 protected:
  static std::string PathOf(const FSRef& ref) {
    UInt8 path[1024];
    EXPECT_EQ(FSRefMakePath(&ref, path, sizeof path), noErr);
    return reinterpret_cast<const char*>(path);
  }
};

TEST_F(FoldersTest, EachDomainAndTypeMapsToItsFolderAndIsMadeOnRequest) {
  const std::string temporary = fTemp + "/TemporaryItems." + std::to_string(getuid());
  struct Case {
    FSVolumeRefNum domain;
    OSType type;
    std::string path;
    mode_t mode;  // 0: not made here
  };
  const Case cases[] = {
      {kOnAppropriateDisk, kSharedUserDataFolderType, fRoot + "/Users/Shared", 01777},
      {kUserDomain, kDomainTopLevelFolderType, fHome, 0},
      {kUserDomain, kPreferencesFolderType, fHome + "/Library/Preferences", 0700},
      {kUserDomain, kApplicationSupportFolderType, fHome + "/Library/Application Support", 0755},
      {kUserDomain, kTemporaryFolderType, temporary, 0700},
  };
  // A restrictive umask must not narrow the modes of the folders made.
  const mode_t previous = umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FSRef ref;
    if (c.mode != 0) {
      EXPECT_EQ(FSFindFolder(c.domain, c.type, kDontCreateFolder, &ref), fnfErr);
      EXPECT_FALSE(std::filesystem::exists(c.path));
    }
    ASSERT_EQ(FSFindFolder(c.domain, c.type, kCreateFolder, &ref), noErr);
    EXPECT_EQ(PathOf(ref), c.path);
    if (c.mode != 0) {
      EXPECT_EQ(ModeOf(c.path), c.mode);
    }
    // Found again, now without creating.
    ASSERT_EQ(FSFindFolder(c.domain, c.type, kDontCreateFolder, &ref), noErr);
    EXPECT_EQ(PathOf(ref), c.path);
  }
  EXPECT_EQ(ModeOf(fRoot + "/Users"), 0755u);
  EXPECT_EQ(umask(previous), 077u);
}

TEST_F(FoldersTest, ExistingFoldersKeepTheirModes) {
  ASSERT_EQ(mkdir((fRoot + "/Users").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((fRoot + "/Users/Shared").c_str(), 0750), 0);
  FSRef ref;
  ASSERT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, &ref), noErr);
  EXPECT_EQ(ModeOf(fRoot + "/Users/Shared"), 0750u);
}

TEST_F(FoldersTest, FailuresGivePlatformCodes) {
  FSRef ref;
  EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, nullptr),
            paramErr);
  // Pairs this platform does not know.
  EXPECT_EQ(FSFindFolder(kUserDomain, kSharedUserDataFolderType, kCreateFolder, &ref), fnfErr);
  EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kPreferencesFolderType, kCreateFolder, &ref), fnfErr);
  EXPECT_EQ(FSFindFolder(-32766, kSharedUserDataFolderType, kCreateFolder, &ref), fnfErr);

  // A plain file where a folder belongs.
  WriteText(fHome + "/Library", "not a folder");
  EXPECT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &ref), dirNFErr);

  // The starting points are configuration and are never made.
  fEnv.Set("ORLET_ROOT", fTop + "/missing");
  EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, &ref), fnfErr);
  EXPECT_FALSE(std::filesystem::exists(fTop + "/missing"));
  fEnv.Set("ORLET_ROOT", "relative/root");
  EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, &ref), paramErr);
  fEnv.Set("HOME", fTop + "/nohome");
  EXPECT_EQ(FSFindFolder(kUserDomain, kDomainTopLevelFolderType, kCreateFolder, &ref), fnfErr);
  EXPECT_FALSE(std::filesystem::exists(fTop + "/nohome"));
}

TEST_F(FoldersTest, HomeFallsBackToThePasswordDatabase) {
  fEnv.Unset("HOME");
  FSRef ref;
  const OSErr error = FSFindFolder(kUserDomain, kDomainTopLevelFolderType, kDontCreateFolder, &ref);
  // The account's home may be missing on a build machine; when it is there
  // it is the password database's entry.
  if (error == fnfErr) GTEST_SKIP() << "the account's home folder does not exist here";
  ASSERT_EQ(error, noErr);
  std::string expected;
  {
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    expected = entry->pw_dir;
  }
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  EXPECT_EQ(PathOf(ref), expected);
}

TEST_F(FoldersTest, UnsafeTemporaryFolderIsRefused) {
  const std::string temporary = fTemp + "/TemporaryItems." + std::to_string(getuid());
  FSRef ref;
  // Open to others.
  ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
  ASSERT_EQ(chmod(temporary.c_str(), 0777), 0);
  EXPECT_EQ(FSFindFolder(kUserDomain, kTemporaryFolderType, kCreateFolder, &ref), -54);
  ASSERT_EQ(rmdir(temporary.c_str()), 0);
  // A link placed by someone else, even to a private folder.
  ASSERT_EQ(mkdir((fTop + "/elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(symlink((fTop + "/elsewhere").c_str(), temporary.c_str()), 0);
  EXPECT_EQ(FSFindFolder(kUserDomain, kTemporaryFolderType, kCreateFolder, &ref), -54);
  ASSERT_EQ(unlink(temporary.c_str()), 0);
  // Owned by another account (only root can set that up).
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    ASSERT_EQ(chown(temporary.c_str(), 65534, 65534), 0);
    EXPECT_EQ(FSFindFolder(kUserDomain, kTemporaryFolderType, kCreateFolder, &ref), -54);
  }
}

}  // namespace
