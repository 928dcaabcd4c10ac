// The built Uninstaller.app: the platform's bundle layout, and the real
// program started from it (layout, read-me and the real engine linked)
// saving its main window with --screenshot.
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kContents = std::string(UNINSTALLER_APP) + "/Contents";

}  // namespace

TEST(UninstallerBundle, HoldsTheProgramToolsAndResourcesInThePlatformLayout) {
  EXPECT_TRUE(std::filesystem::is_regular_file(kContents + "/Info.plist"));
  for (const char* program : {"Uninstaller", "UninstallerHelper", "PruneMIDI", "PruneLoginItem", "RemoveListed"}) {
    const std::string path = kContents + "/MacOS/" + program;
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
  }
  for (const char* script : {"uninstall.ss", "usr_uninstall.ss"}) {
    const std::string path = kContents + "/Resources/" + script;
    EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;  // the engine and the tool run them directly
  }
  for (const char* resource : {"readme.rtf", "de.lproj/readme.rtf", "Uninstaller.ui", "en.lproj/Localizable.strings",
                               "de.lproj/Localizable.strings"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(kContents + "/Resources/" + resource)) << resource;
  }
}

TEST(UninstallerBundle, ScreenshotOptionSavesTheMainWindowAndQuits) {
  char folder[] = "/tmp/uninstaller-shot-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/main.png";
  const std::string program = kContents + "/MacOS/Uninstaller";

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Under the sanitizers, fontconfig's lifetime allocations are not ours.
    setenv("LSAN_OPTIONS", "suppressions=" UNINSTALLER_LSAN_SUPPRESSIONS, 0);
    execl(program.c_str(), program.c_str(), "--screenshot", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const QImage image(QString::fromStdString(file));
  ASSERT_FALSE(image.isNull()) << file;
  // The layout's main window.
  EXPECT_EQ(image.width(), 580);
  EXPECT_EQ(image.height(), 560);
  std::filesystem::remove_all(folder);
}
