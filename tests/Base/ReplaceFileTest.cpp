// Replacing a file's content in a real folder: modes, links, the errors, and
// the rewrite in place where the folder refuses an account a new file.
#include <Base/ReplaceFile.h>

#include <gtest/gtest.h>

#include "TempDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Replaces files in a temporary folder of the test's own, then looks at content, mode, file type
// and the number of entries left there. Replace passes back the function's result, 0 or an errno
// value. Counting the entries shows whether a temporary file stayed behind, so each test that
// counts has to know everything it put in the folder.
class ReplaceFileTest : public ::testing::Test {
 protected:

  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    // Inserting an empty buffer sets failbit on text, yet str() still gives "". A missing file
    // reads as "" too, so an empty result alone does not prove that the file exists.
    text << in.rdbuf();
    return text.str();
  }
  static void WriteText(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    // chmod is not subject to the umask, so the file starts with exactly this mode. A failed
    // assertion here leaves only this helper, not the calling test.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  static int Replace(const std::string& path, const std::string& text, mode_t mode = 0666) {
    return base::ReplaceFile(path.c_str(), text.data(), text.size(), mode);
  }
  size_t Entries() const {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder_)) ++count;
    return count;
  }

  orlettest::TempDir dir_{"replace-file"};
  const std::string& folder_ = dir_.Path();
};

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  // Does not follow a final link, so a link left in place would show its own mode rather than its
  // target's.
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(ReplaceFileTest, NewFileGetsTheGivenModeWhateverTheUmaskAndAnOldOneKeepsItsOwn) {
  const mode_t saved = umask(077);
  const std::string fresh = PathOf("fresh.plist");
  EXPECT_EQ(Replace(fresh, "one", 0666), 0);
  umask(saved);
  EXPECT_EQ(ModeOf(fresh), 0666u);
  EXPECT_EQ(Read(fresh), "one");

  const std::string old = PathOf("old.plist");
  // Longer than its replacement, so a tail left over from the old text would show in the
  // comparison.
  WriteText(old, "a much longer old content", 0640);
  EXPECT_EQ(Replace(old, "new", 0666), 0);
  EXPECT_EQ(ModeOf(old), 0640u);
  EXPECT_EQ(Read(old), "new");

  EXPECT_EQ(Replace(old, ""), 0);
  EXPECT_EQ(Read(old), "");
  EXPECT_EQ(Entries(), 2u) << "no temporary file left behind";
}

TEST_F(ReplaceFileTest, AFinalLinkIsReplacedAndWhatItNamesIsLeftAlone) {
  const std::string target = PathOf("target");
  const std::string link = PathOf("link");
  WriteText(target, "kept", 0600);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(Replace(link, "replaced", 0644), 0);
  EXPECT_EQ(Read(target), "kept");
  struct stat info {};
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(Read(link), "replaced");
}

TEST_F(ReplaceFileTest, ANameWithoutAFolderIsInTheWorkingFolder) {
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  const int error = Replace("here.plist", "text");
  std::filesystem::current_path(before);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Read(PathOf("here.plist")), "text");
}

TEST_F(ReplaceFileTest, FailuresLeaveNothingBehind) {
  ASSERT_EQ(mkdir(PathOf("folder").c_str(), 0755), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {PathOf("folder"), EISDIR},           // a folder stands at the path
      {PathOf("missing/file"), ENOENT},     // no folder to put it in
      {PathOf("file/"), EINVAL},            // no file named at all
      {"", EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Replace(c.path, "text"), c.error);
  }
  // The refused path "folder" is the one thing that was made; a leftover temporary file would
  // raise the count to 2.
  EXPECT_EQ(Entries(), 1u) << "only the folder";
}

// A file open to every account in root's folder, which is closed to new
// files of others: another account's save rewrites it in place.
TEST_F(ReplaceFileTest, RewritesInPlaceWhereTheFolderRefusesANewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to write as another account";
  // The other account needs search permission on each folder above to reach the file by its full
  // path, so one closed parent would fail the save for an unrelated reason.
  for (auto up = std::filesystem::path(folder_).parent_path(); up != up.root_path(); up = up.parent_path()) {
    struct stat info {};
    if (stat(up.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) GTEST_SKIP() << up << " is closed to others";
  }
  // Others may enter the folder but not create entries in it, which is what forces the rewrite in
  // place.
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  const std::string shared = PathOf("shared.plist");
  WriteText(shared, "the old content, longer than the new", 0666);
  struct stat before {};
  ASSERT_EQ(stat(shared.c_str(), &before), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups go first and the user last: once the user id is no longer root's, the process may not
    // change its groups. Status 125 marks a failed switch.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(125);
    // The errno value becomes the exit status, 0 meaning success. _exit skips destructors and exit
    // handlers, so the child does not run dir_'s cleanup on the folder the parent still uses.
    _exit(Replace(shared, "new"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat after {};
  ASSERT_EQ(stat(shared.c_str(), &after), 0);
  // A new file renamed over the old one would have another inode number.
  EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten, not replaced";
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  EXPECT_EQ(Read(shared), "new");
  EXPECT_EQ(Entries(), 1u);
}

}  // namespace
