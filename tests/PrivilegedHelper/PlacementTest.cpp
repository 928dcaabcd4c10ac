// Placement of the helper tool in a per-user folder, on real files.

#include "TestSupport.h"
#include "OrletPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// Runs `work` in a forked child, so what it changes (a mount namespace, its
// accounts) goes with the child, and gives the two numbers it reported in
// `result`; they stay -1 where `work` did not get that far.
void ReportFromChild(const std::function<void(int (&reported)[2])>& work, int (&result)[2]) {
  int report[2];
  // An ASSERT leaves just this function, and the caller would carry on with a stale `result`;
  // callers therefore wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int reported[2] = {-1, -1};
    work(reported);
    (void)!write(report[1], reported, sizeof reported);
    // _exit unwinds no stack and runs no exit handlers, so objects copied from the parent, such as
    // the fixture's TempDir, are not destroyed a second time in the child.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies before writing gives end of file instead
  // of a read that blocks for good; the short count then fails the assertion.
  close(report[1]);
  ASSERT_EQ(read(report[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
  close(report[0]);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
}

// Resolves the URL against its base. The result is empty when the conversion fails, which includes
// a path that does not fit into 1024 bytes with its terminator.
std::string PathOf(CFURLRef url) {
  char path[1024];
  if (!CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path)) return {};
  return path;
}

// gtest builds a new fixture for each test, so each starts with its own temporary root, a home
// beneath it and a template file. HOME is pointed at that home, which makes the folder lookup
// behind Place land inside the temporary root.
class Placement : public testing::Test {
 protected:
  TempDir root{"privsec-test"};
  orlettest::EnvGuard env;
  std::string home, support, templatePath;
  CFOwned<CFURLRef> templateURL;

  void SetUp() override {
    home = root.Path() + "/home";
    // Just a path so far: the mkdir of home below would fail if home already existed. Tests that
    // need the support folder beforehand create it themselves.
    support = orlettest::UserApplicationSupport(home);
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    env.Set("HOME", home);
    env.Unset("XDG_DATA_HOME");
    // A fixed umask keeps the modes of files and folders created here independent of the shell
    // that started the tests.
    umask(022);
    templatePath = root.Path() + "/UninstallerHelper.template";
    std::ofstream(templatePath) << "#!/bin/sh\necho template\n";
    // The template carries the set-user-ID bit so that a copy has something to drop: 04755 here
    // has to become 0755 in the installed file.
    ASSERT_EQ(chmod(templatePath.c_str(), 04755), 0);
    // Times with a fraction, to see what the copy keeps of it.
    const struct timespec times[2] = {{1600000000, 987654321}, {1700000000, 123456789}};
    // The times go last, because writing the contents would move the modification time. The first
    // entry is the access time, the second the modification time.
    ASSERT_EQ(utimensat(AT_FDCWD, templatePath.c_str(), times, 0), 0);
    templateURL = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(templatePath.c_str()), static_cast<CFIndex>(templatePath.size()), false);
  }

  // Installs the template below the user's support folder and returns the error code. It also
  // checks that a URL comes back exactly when the code is 0; on failure `toolPath` keeps its old
  // value.
  int Place(CFStringRef subFolder, std::string* toolPath) {
    CFOwned<CFURLRef> tool;
    const int error = CreateURLToNewHelperToolInFolder(kApplicationSupportFolderType, subFolder,
                                                       CFSTR("UninstallerHelper"), templateURL, &tool);
    EXPECT_EQ(static_cast<bool>(tool), error == 0);
    if (tool) *toolPath = PathOf(tool);
    return error;
  }

  // ASSERT cannot be used in a function that returns a value, so a failed stat is recorded and the
  // zeroed struct goes back; its mode of 0 then fails the mode checks of the tests too.
  static struct stat Stat(const std::string& path) {
    struct stat info = {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
  }
};

TEST_F(Placement, FreshCopyDropsSpecialBitsAndKeepsTimes) {
  std::string tool;
  ASSERT_EQ(Place(CFSTR("Corvane"), &tool), 0);
  EXPECT_EQ(tool, support + "/Corvane/UninstallerHelper");
  // Taken before the file is read further down, since reading may advance the access time that is
  // compared here.
  const struct stat copy = Stat(tool);
  EXPECT_EQ(copy.st_mode, static_cast<mode_t>(0100755));
  EXPECT_EQ(copy.st_uid, geteuid());
  EXPECT_EQ(copy.st_mtim.tv_sec, 1700000000);
  // The copy keeps microseconds and cuts off the rest: 123456789 ns becomes 123456000, where
  // rounding would have given 123457000.
  EXPECT_EQ(copy.st_mtim.tv_nsec, 123456000);
  EXPECT_EQ(copy.st_atim.tv_sec, 1600000000);
  EXPECT_EQ(copy.st_atim.tv_nsec, 987654000);
  std::ifstream in(tool);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "#!/bin/sh\necho template\n");
  // The ownership probe left nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(support), {}), 1);
}

TEST_F(Placement, WithoutSubFolderTheToolGoesIntoTheFolderItself) {
  std::string tool;
  ASSERT_EQ(Place(nullptr, &tool), 0);
  EXPECT_EQ(tool, support + "/UninstallerHelper");
}

TEST_F(Placement, DirectoryInTheWayIsRemovedUnlessItHoldsSomething) {
  const std::string folder = support + "/Corvane";
  std::filesystem::create_directories(folder + "/UninstallerHelper");
  std::string tool;
  // The directory at the tool's path is empty at this point, so it gives way to a regular file.
  ASSERT_EQ(Place(CFSTR("Corvane"), &tool), 0);
  EXPECT_TRUE(S_ISREG(Stat(tool).st_mode));

  ASSERT_EQ(unlink(tool.c_str()), 0);
  std::filesystem::create_directories(tool + "/inside");
  std::string none;
  // A directory with contents stops the placement with the error its removal gives, and the next
  // check shows that the contents survived.
  EXPECT_EQ(Place(CFSTR("Corvane"), &none), ENOTEMPTY);
  EXPECT_TRUE(std::filesystem::is_directory(tool + "/inside"));
}

// Which installed copies are kept and which are replaced; root can make
// the root-owned copies that a repaired tool would be.
TEST_F(Placement, OnlyACurrentPrivilegedCopyIsReused) {
  if (geteuid() != 0) GTEST_SKIP() << "making root-owned copies needs root";
  // The first row is the copy that qualifies; the others differ from it in one respect, the mode
  // or the modification time (`mtimeShift`, in seconds), and must be replaced.
  struct Case {
    const char* what;
    mode_t mode;
    long mtimeShift;
    bool reused;
  } cases[] = {
      {"root 0104555, same size and time", 04555, 0, true},
      {"root 0104755 is writable", 04755, 0, false},
      {"modification time one second off", 04555, 1, false},
      {"not set-user-ID", 0555, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string tool;
    ASSERT_EQ(Place(CFSTR("Corvane"), &tool), 0);
    ASSERT_EQ(chown(tool.c_str(), 0, 0), 0);
    // The mode has to follow the chown, because Linux clears the set-user-ID bit of an executable
    // when its owner is changed, even by root.
    ASSERT_EQ(chmod(tool.c_str(), c.mode), 0);
    const struct stat before = Stat(tool);
    const struct timespec times[2] = {before.st_atim, {before.st_mtim.tv_sec + c.mtimeShift, before.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, tool.c_str(), times, 0), 0);
    bool looksOK = false;
    CFOwned<CFURLRef> toolURL = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(tool.c_str()), static_cast<CFIndex>(tool.size()), false);
    // A copy that does not qualify is no error: the call returns 0 and gives its verdict in
    // `looksOK`. The installed file holds 123456000 ns where the template holds 123456789, so the
    // first row also shows that this difference does not count.
    ASSERT_EQ(CheckHelperTool(templateURL, toolURL, &looksOK), 0);
    EXPECT_EQ(looksOK, c.reused);
    std::string again;
    ASSERT_EQ(Place(CFSTR("Corvane"), &again), 0);
    const struct stat after = Stat(again);
    if (c.reused) {
      // The same inode shows that the file was left in place. The reverse is not checked for
      // replaced copies, since a file system may hand a freed inode number out again.
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(after.st_mode, c.reused ? static_cast<mode_t>(0104555) : static_cast<mode_t>(0100755));
    ASSERT_EQ(unlink(again.c_str()), 0);
  }
}

TEST_F(Placement, CheckOfMissingCopyIsNoError) {
  CFOwned<CFURLRef> absent = CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>("/nonexistent/x"), 14, false);
  // Starts as true, so the false expected below must have been written by the call.
  bool looksOK = true;
  EXPECT_EQ(CheckHelperTool(templateURL, absent, &looksOK), 0);
  EXPECT_FALSE(looksOK);
  // With the arguments swapped the missing file stands in for the template, and that is an error.
  EXPECT_EQ(CheckHelperTool(absent, templateURL, &looksOK), ENOENT);
}

TEST_F(Placement, FolderOnANosuidVolumeIsUnsuitable) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a nosuid volume needs root";
  // The mount point must exist before the child mounts over it.
  std::filesystem::create_directories(support);
  int result[2] = {0, 0};
  ASSERT_NO_FATAL_FAILURE(ReportFromChild(
      [&](int (&reported)[2]) {
        // A private mount namespace: the mount disappears with this process.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", support.c_str(), "tmpfs", MS_NOSUID, "mode=0755") == 0) {
          std::string tool;
          // Results travel back as numbers because a gtest failure recorded in the child is lost
          // when the child exits.
          reported[0] = Place(CFSTR("Corvane"), &tool);
          // Looked up inside the child, since the tmpfs is visible just in its mount namespace.
          reported[1] = std::filesystem::exists(support + "/Corvane") ? 1 : 0;
        }
      },
      result));
  // The -1 is still there when unshare or one of the mounts failed, so Place did not run.
  if (result[0] == -1) GTEST_SKIP() << "a private mount namespace is not allowed here";
  EXPECT_EQ(result[0], kHelperErrFolderUnsuitable);
  EXPECT_EQ(result[1], 0) << "the sub-folder must not be made on an unsuitable volume";
}

TEST(PlacementProbe, OrdinaryFolderKeepsOwnershipAndLeavesNoProbe) {
  TempDir dir("privsec-test");
  FSRef folder;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.Path().c_str()), &folder, nullptr), 0);
  bool ignoring = true;
  EXPECT_EQ(PrivSecIsFolderIgnoringOwnership(&folder, &ignoring), 0);
  EXPECT_FALSE(ignoring);
  EXPECT_EQ(PrivSecIsFolderIgnoringSetUID(&folder, &ignoring), 0);
  EXPECT_FALSE(ignoring);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

// A file whose group reads as 99 on a volume that keeps ownership: the probe
// tries to give it group 20. Root may, so the change sticks; an ordinary
// account is refused, which the probe takes as a volume that keeps
// ownership. Either way the folder suits the tool and the probe is gone.
TEST(PlacementProbe, GroupNinetyNineOnAVolumeThatKeepsOwnership) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files group 99 and switching accounts needs root";
  TempDir dir("privsec-test");
  // New files in a set-group-ID folder take its group.
  ASSERT_EQ(chown(dir.Path().c_str(), 0, 99), 0);
  // Open to everyone, so that account 65534 can create the probe file here as well.
  ASSERT_EQ(chmod(dir.Path().c_str(), 02777), 0);
  FSRef folder;
  ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.Path().c_str()), &folder, nullptr), 0);
  const struct {
    const char* who;
    uid_t uid;
  } accounts[] = {{"root, whose change sticks", 0}, {"an ordinary account, refused", 65534}};
  for (const auto& account : accounts) {
    SCOPED_TRACE(account.who);
    int result[2] = {-1, -1};
    ASSERT_NO_FATAL_FAILURE(ReportFromChild(
        [&](int (&reported)[2]) {
          // Groups are given up before the user, because setresuid takes away the privilege the
          // other two calls need. If a step fails, the report stays at -1 and the checks below
          // fail.
          if (account.uid == 0 || (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                                   setresuid(account.uid, account.uid, account.uid) == 0)) {
            bool ignoring = true;
            reported[0] = PrivSecIsFolderIgnoringOwnership(&folder, &ignoring);
            reported[1] = ignoring ? 1 : 0;
          }
        },
        result));
    EXPECT_EQ(result[0], 0);
    EXPECT_EQ(result[1], 0) << "the volume keeps ownership";
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "the probe file was left behind";
  }
}

}  // namespace

namespace {

TEST_F(Placement, TemplateComesFromTheBundleAuxiliaryExecutables) {
  const std::string bundle = root.Path() + "/Uninstaller.app";
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  std::ofstream(bundle + "/Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>com.corvane.test.uninstaller</string>\n</dict>\n</plist>\n";
  // The copy gets the plain name the lookup asks for; the fixture's own file ends in `.template`.
  std::filesystem::copy_file(templatePath, bundle + "/Contents/MacOS/UninstallerHelper");
  CFOwned<CFURLRef> bundleURL = CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8*>(bundle.c_str()), static_cast<CFIndex>(bundle.size()), true);
  CFOwned<CFBundleRef> handle = CFBundleCreate(nullptr, bundleURL);
  ASSERT_TRUE(handle);
  CFOwned<CFURLRef> tool;
  ASSERT_EQ(PrivSecCopyHelperToolURLFromBundle(handle, CFSTR("UninstallerHelper"), kApplicationSupportFolderType,
                                               CFSTR("Corvane"), CFSTR("UninstallerHelper"), &tool),
            0);
  EXPECT_EQ(PathOf(tool), support + "/Corvane/UninstallerHelper");
  CFOwned<CFURLRef> none;
  // No executable of this name is in the bundle, so there is no template to place and the URL
  // stays null.
  EXPECT_EQ(PrivSecCopyHelperToolURLFromBundle(handle, CFSTR("PruneMIDI"), kApplicationSupportFolderType,
                                               CFSTR("Corvane"), CFSTR("PruneMIDI"), &none),
            coreFoundationUnknownErr);
  EXPECT_FALSE(none);
}

}  // namespace
