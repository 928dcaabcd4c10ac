/*
 * Runs real programs through NSTask and compares their bytes and exit status. Each successful run
 * goes in the same order: set path, arguments and pipe, launch, read to end of file, then wait.
 */
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

TEST(NSTask, OnePipeCarriesStandardOutputAndErrorToEndOfFile) {
  NSTask task;
  task.setLaunchPath("/bin/sh");
  task.setArguments({"-c", "echo out; echo err >&2; printf 'caf\\303\\251'; exit 3"});
  auto pipe = NSPipe::pipe();
  ASSERT_NE(pipe, nullptr);
  task.setStandardOutput(pipe);
  task.setStandardError(pipe);
  ASSERT_TRUE(task.launch());
  // Read before waiting: a child that fills the pipe blocks until someone reads, so waiting first
  // could hang.
  NSData data = pipe->fileHandleForReading()->readDataToEndOfFile();
  task.waitUntilExit();
  EXPECT_EQ(NSString::stringWithData(data, NSUTF8StringEncoding).UTF8String(), "out\nerr\ncafé");
  EXPECT_EQ(task.terminationStatus(), 3);
  EXPECT_FALSE(task.isRunning());
}

TEST(NSTask, ArgumentsReachTheProgramUnchanged) {
  NSTask task;
  task.setLaunchPath("/bin/echo");
  // A shell would expand or split on these, so getting them back unchanged shows that none is
  // involved.
  task.setArguments({"/path with space/PruneMIDI", "$HOME", ";", "*"});
  auto pipe = NSPipe::pipe();
  task.setStandardOutput(pipe);
  ASSERT_TRUE(task.launch());
  NSData data = pipe->fileHandleForReading()->readDataToEndOfFile();
  task.waitUntilExit();
  EXPECT_EQ(NSString::stringWithData(data, NSUTF8StringEncoding).UTF8String(),
            "/path with space/PruneMIDI $HOME ; *\n");
}

TEST(NSTask, AProgramThatCannotRunIsNotLaunched) {
  NSTask task;
  task.setLaunchPath("/nonexistent/usr_uninstall.ss");
  EXPECT_FALSE(task.launch());
  EXPECT_FALSE(task.isRunning());
  NSTask noPath;
  EXPECT_FALSE(noPath.launch());
}
