// Making folders in a real temporary folder: the exact mode whatever the
// umask, what already stands left alone, and what stands in the way.
#include <Base/MakeFolders.h>

#include <gtest/gtest.h>

#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks folder creation on the real file system: each test gets its own temporary folder, calls
// the function, then reads the modes back through stat. Results are compared as plain numbers, 0
// for success or an errno value. The umask and the working folder belong to the whole process, so
// the tests that change them put them back before checking.
class MakeFoldersTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  orlettest::TempDir dir_{"make-folders"};
  // Bound to dir_'s path, so dir_ has to stay declared above it: members are initialised in
  // declaration order.
  const std::string& folder_ = dir_.Path();
};

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  // Follows links, and gives 0 for a missing path as well as for anything that is not a folder.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? info.st_mode & 07777 : 0;
}

TEST_F(MakeFoldersTest, EveryMissingFolderGetsTheModeWhateverTheUmask) {
  ASSERT_EQ(mkdir(PathOf("kept").c_str(), 0700), 0);
  // This mask would cut 01777 to 01700 and 0750 to 0700 if mkdir's mode were left as it came out.
  const mode_t saved = umask(077);
  const int nested = base::MakeFolders(PathOf("kept//a/b/").c_str(), 01777);
  const int single = base::MakeFolder(PathOf("one").c_str(), 0750);
  umask(saved);
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(single, 0);
  EXPECT_EQ(ModeOf(PathOf("kept")), 0700u) << "a folder that stood keeps its mode";
  EXPECT_EQ(ModeOf(PathOf("kept/a")), 01777u);
  EXPECT_EQ(ModeOf(PathOf("kept/a/b")), 01777u);
  EXPECT_EQ(ModeOf(PathOf("one")), 0750u);
  // Asking again for what stands changes nothing.
  EXPECT_EQ(base::MakeFolders(PathOf("kept/a/b").c_str(), 0700), 0);
  EXPECT_EQ(base::MakeFolder(PathOf("one").c_str(), 0700), 0);
  EXPECT_EQ(ModeOf(PathOf("one")), 0750u);
}

TEST_F(MakeFoldersTest, ALinkToAFolderCountsAndAFileOnTheWayIsNotAFolder) {
  ASSERT_EQ(mkdir(PathOf("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink(PathOf("real").c_str(), PathOf("link").c_str()), 0);
  std::ofstream(PathOf("file")) << "x";
  EXPECT_EQ(base::MakeFolders(PathOf("link/inner").c_str(), 0755), 0);
  EXPECT_EQ(ModeOf(PathOf("real/inner")), 0755u);

  const struct {
    std::string path;
    int error;
  } cases[] = {
      {PathOf("file"), ENOTDIR},
      {PathOf("file/inner"), ENOTDIR},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(base::MakeFolders(c.path.c_str(), 0755), c.error);
  }
  EXPECT_EQ(base::MakeFolder(PathOf("file").c_str(), 0755), ENOTDIR);
  // The single-folder call does not make parents.
  EXPECT_EQ(base::MakeFolder(PathOf("missing/inner").c_str(), 0755), ENOENT);
}

TEST_F(MakeFoldersTest, ARelativePathIsMadeInTheWorkingFolder) {
  const std::filesystem::path before = std::filesystem::current_path();
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  const int error = base::MakeFolders("x/y", 0700);
  std::filesystem::current_path(before);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ModeOf(PathOf("x/y")), 0700u);
}

}  // namespace
