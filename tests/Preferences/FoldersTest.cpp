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
    mode_t mode;
  };
  // In this order, so that each folder's own mode is seen where it is made.
  const Case cases[] = {
      {kOnAppropriateDisk, kSharedUserDataFolderType, fRoot + "/var/lib/orlet", 01777},
      {kSystemDomain, kExtensionFolderType, fRoot + "/var/lib/orlet/Extensions", 0755},
      {kLocalDomain, kPreferencePanesFolderType, fRoot + "/usr/lib/orlet/PreferencePanes", 0755},
      {kUserDomain, kDomainTopLevelFolderType, fHome + "/.config/orlet", 0700},
      {kUserDomain, kPreferencesFolderType, fHome + "/.config/orlet/Preferences", 0700},
      {kUserDomain, kApplicationSupportFolderType, fHome + "/.local/share", 0700},
      {kUserDomain, kPreferencePanesFolderType, fHome + "/.local/share/orlet/PreferencePanes", 0755},
      {kUserDomain, kTemporaryFolderType, temporary, 0700},
  };
  // A restrictive umask must not narrow the modes of the folders made.
  const mode_t previous = umask(077);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FSRef ref;
    std::string located;
    EXPECT_EQ(FolderLocation(c.domain, c.type, located), noErr);
    EXPECT_EQ(located, c.path);
    EXPECT_EQ(FSFindFolder(c.domain, c.type, kDontCreateFolder, &ref), fnfErr);
    EXPECT_FALSE(std::filesystem::exists(c.path));
    ASSERT_EQ(FSFindFolder(c.domain, c.type, kCreateFolder, &ref), noErr);
    EXPECT_EQ(PathOf(ref), c.path);
    EXPECT_EQ(ModeOf(c.path), c.mode);
    // Found again, now without creating.
    ASSERT_EQ(FSFindFolder(c.domain, c.type, kDontCreateFolder, &ref), noErr);
    EXPECT_EQ(PathOf(ref), c.path);
  }
  for (const std::string& folder : {fRoot + "/var", fRoot + "/var/lib", fRoot + "/usr/lib/orlet"})
    EXPECT_EQ(ModeOf(folder), 0755u) << folder;
  EXPECT_EQ(ModeOf(fHome + "/.config"), 0700u);
  EXPECT_EQ(ModeOf(fHome + "/.local"), 0700u);
  // Nothing of the platform's own layout.
  for (const char* folder : {"/System", "/Users", "/Library", "/usr/Library"})
    EXPECT_FALSE(std::filesystem::exists(fRoot + folder)) << folder;
  EXPECT_EQ(umask(previous), 077u);
}

// The XDG variables move the user's folders when they hold absolute paths;
// a relative one is ignored, as the XDG rules say.
TEST_F(FoldersTest, UserFoldersFollowTheXdgVariables) {
  ASSERT_EQ(mkdir((fTop + "/run").c_str(), 0700), 0);
  fEnv.Set("XDG_CONFIG_HOME", fTop + "/config");
  fEnv.Set("XDG_DATA_HOME", "relative/data");
  fEnv.Set("XDG_RUNTIME_DIR", fTop + "/run");
  const std::pair<OSType, std::string> cases[] = {
      {kPreferencesFolderType, fTop + "/config/orlet/Preferences"},
      {kApplicationSupportFolderType, fHome + "/.local/share"},
      {kTemporaryFolderType, fTop + "/run/TemporaryItems"},
  };
  for (const auto& [type, path] : cases) {
    SCOPED_TRACE(path);
    FSRef ref;
    ASSERT_EQ(FSFindFolder(kUserDomain, type, kCreateFolder, &ref), noErr);
    EXPECT_EQ(PathOf(ref), path);
  }
  EXPECT_EQ(ModeOf(fTop + "/config"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(fHome + "/.config"));
}

TEST_F(FoldersTest, ExistingFoldersKeepTheirModes) {
  std::filesystem::create_directories(fRoot + "/var/lib");
  ASSERT_EQ(mkdir((fRoot + "/var/lib/orlet").c_str(), 0750), 0);
  FSRef ref;
  ASSERT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, &ref), noErr);
  EXPECT_EQ(ModeOf(fRoot + "/var/lib/orlet"), 0750u);
}

TEST_F(FoldersTest, FailuresGivePlatformCodes) {
  FSRef ref;
  EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, nullptr),
            paramErr);
  // Pairs this platform does not know.
  EXPECT_EQ(FSFindFolder(kUserDomain, kSharedUserDataFolderType, kCreateFolder, &ref), fnfErr);
  EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kPreferencesFolderType, kCreateFolder, &ref), fnfErr);
  EXPECT_EQ(FSFindFolder(kSystemDomain, kSharedUserDataFolderType, kCreateFolder, &ref), fnfErr);
  EXPECT_EQ(FSFindFolder(kLocalDomain, kExtensionFolderType, kCreateFolder, &ref), fnfErr);

  // A plain file where a folder belongs.
  WriteText(fHome + "/.config", "not a folder");
  EXPECT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &ref), dirNFErr);

  // The starting points are configuration and are never made; a root that
  // is not an absolute path to a folder is refused.
  for (const std::string& root : {fTop + "/missing", std::string("relative/root"), fHome + "/.config"}) {
    SCOPED_TRACE(root);
    fEnv.Set("ORLET_ROOT", root);
    EXPECT_EQ(FSFindFolder(kOnAppropriateDisk, kSharedUserDataFolderType, kCreateFolder, &ref), paramErr);
    EXPECT_EQ(FSFindFolder(kSystemDomain, kExtensionFolderType, kCreateFolder, &ref), paramErr);
  }
  EXPECT_FALSE(std::filesystem::exists(fTop + "/missing"));
  fEnv.Set("HOME", fTop + "/nohome");
  EXPECT_EQ(FSFindFolder(kUserDomain, kDomainTopLevelFolderType, kCreateFolder, &ref), fnfErr);
  EXPECT_FALSE(std::filesystem::exists(fTop + "/nohome"));
}

TEST_F(FoldersTest, HomeFallsBackToThePasswordDatabase) {
  fEnv.Unset("HOME");
  std::string expected;
  {
    struct passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    expected = entry->pw_dir;
  }
  while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
  // Where the folders lie needs no home that exists on this machine.
  std::string data, config;
  ASSERT_EQ(FolderLocation(kUserDomain, kApplicationSupportFolderType, data), noErr);
  ASSERT_EQ(FolderLocation(kUserDomain, kPreferencesFolderType, config), noErr);
  EXPECT_EQ(data, expected + "/.local/share");
  EXPECT_EQ(config, expected + "/.config/orlet/Preferences");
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
