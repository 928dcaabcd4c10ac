/*
 * Checks the file manager's existence test, folder listing and removal against real files in a
 * temporary folder. The fixture wipes and recreates that folder before each test and removes it
 * afterwards, so no test sees another's files. Symbolic links get the closest attention: the
 * existence test follows them, while removal must stop at them.
 */
#include <Foundation/NSFileManager.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

class NSFileManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    fRoot = fs::temp_directory_path() / ("nsfilemanager-" + std::to_string(::getpid()));
    fs::remove_all(fRoot);
    fs::create_directories(fRoot);
  }
  void TearDown() override { fs::remove_all(fRoot); }
  NSString P(const fs::path& p) const { return NSString(p.string()); }
  fs::path fRoot;
};

TEST_F(NSFileManagerTest, ExistenceFollowsLinks) {
  NSFileManager* files = NSFileManager::defaultManager();
  std::ofstream(fRoot / "file") << "x";
  fs::create_symlink(fRoot / "file", fRoot / "link");
  fs::create_symlink(fRoot / "gone", fRoot / "dangling");
  // Starting from true proves that the call stores false for a plain file.
  bool isDirectory = true;
  EXPECT_TRUE(files->fileExistsAtPath(P(fRoot / "file"), &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(files->fileExistsAtPath(P(fRoot), &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_TRUE(files->fileExistsAtPath(P(fRoot / "link")));
  // The link itself is there, but its target is not, and the target decides.
  EXPECT_FALSE(files->fileExistsAtPath(P(fRoot / "dangling")));
  EXPECT_FALSE(files->fileExistsAtPath("/System/Library/Extensions/CorvaneOrlet.kext"));
  EXPECT_FALSE(files->fileExistsAtPath(NSString()));
}

TEST_F(NSFileManagerTest, ListsFoldersAndTellsEmptyFromUnreadable) {
  NSFileManager* files = NSFileManager::defaultManager();
  fs::create_directories(fRoot / "Corvane");
  auto empty = files->directoryContentsAtPath(P(fRoot / "Corvane"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // b is created before a, so the expected order a, b comes from sorting names and not from
  // creation.
  std::ofstream(fRoot / "Corvane/b") << "";
  std::ofstream(fRoot / "Corvane/a") << "";
  auto two = files->directoryContentsAtPath(P(fRoot / "Corvane"));
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].UTF8String(), "a");
  EXPECT_EQ((*two)[1].UTF8String(), "b");
  // An unreadable folder gives no list at all, whereas the empty folder above gave a list of
  // length zero.
  EXPECT_FALSE(files->directoryContentsAtPath(P(fRoot / "missing")).has_value());
}

TEST_F(NSFileManagerTest, RemovesFoldersWholeWithoutFollowingLinksOut) {
  NSFileManager* files = NSFileManager::defaultManager();
  fs::create_directories(fRoot / "keep");
  std::ofstream(fRoot / "keep/precious") << "x";
  fs::create_directories(fRoot / "gone/sub");
  std::ofstream(fRoot / "gone/sub/file") << "x";
  // This link inside the doomed folder leads to keep. A removal that descended through it would
  // delete precious.
  fs::create_directory_symlink(fRoot / "keep", fRoot / "gone/escape");
  EXPECT_TRUE(files->removeFileAtPath(P(fRoot / "gone"), nullptr));
  EXPECT_FALSE(fs::exists(fRoot / "gone"));
  EXPECT_TRUE(fs::exists(fRoot / "keep/precious"));
  // A link itself is removed, not what it points to.
  fs::create_directory_symlink(fRoot / "keep", fRoot / "alias");
  // With a trailing slash the system resolves the link to the folder behind it, so the slash must
  // not decide what gets removed.
  EXPECT_TRUE(files->removeFileAtPath(P(fRoot / "alias/"), nullptr));
  EXPECT_FALSE(fs::is_symlink(fRoot / "alias"));
  EXPECT_TRUE(fs::exists(fRoot / "keep/precious"));
  EXPECT_FALSE(files->removeFileAtPath(P(fRoot / "missing"), nullptr));
}
