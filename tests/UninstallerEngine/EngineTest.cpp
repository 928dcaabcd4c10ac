// The uninstall engine end to end: each test builds an uninstaller bundle
// with the pieces it needs, runs the engine client from inside it as a
// separate process (its main bundle is the test bundle), with a private home
// and temporary folder, and checks the status, the log, the diagnostics and
// what is left on disk. The helper tool is the real UninstallerHelper, or a
// test build of it that answers with the request it received.
//
// The helper tool repairs itself to set-user-ID root on its first run; as an
// ordinary user that takes polkit (the road test), so these tests run as
// root, where the privileged launch needs no authentication.

#include "BundleFiles.h"
#include "OrletPaths.h"

#include <gtest/gtest.h>

#include "EnvGuard.h"
#include "TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using bundlefiles::CopyProgram;
using bundlefiles::ReadFile;
using bundlefiles::WriteFile;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct EngineRun {
  int exit = -1;    // the client's wait status
  int status = -1;  // the engine's result
  std::string log;  // the text it returned
  std::string err;  // its standard error
};

// What goes into a test bundle.
struct BundleContents {
  const char* helper = UNINSTALLER_HELPER;  // template of the helper tool
  bool uninstallScript = true;
  std::string uninstallScriptText = "#!/bin/sh\necho \"root part ran as $(id -u)\"\n";
  bool userScript = true;
  bool pruneMIDI = true;
  bool pruneLoginItem = true;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the helper tool repairs itself without polkit only for root";
    fFolder.emplace("orlet-engine");
    fWork = fFolder->Path();
    fs::permissions(fWork, fs::perms(0755));
    fs::create_directories(home());
    fs::create_directories(temporary());
  }
  fs::path home() const { return fWork / "home"; }
  fs::path temporary() const { return fWork / "tmp"; }
  fs::path bundle() const { return fWork / "Uninstaller.app"; }
  fs::path macOS() const { return bundle() / "Contents/MacOS"; }
  fs::path resources() const { return bundle() / "Contents/Resources"; }
  fs::path supportCorvane() const { return fs::path(orlettest::UserApplicationSupport(home())) / "Corvane"; }
  fs::path temporaryCorvane() const {
    return fs::path(orlettest::TemporaryItems(temporary(), getuid())) / "Corvane";
  }
  // The per-user script leaves this behind when it ran.
  fs::path userScriptRan() const { return fWork / "user-script-ran"; }

  void Build(const BundleContents& contents) {
    WriteFile(bundle() / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleExecutable</key>\n\t<string>Uninstaller</string>\n"
              "\t<key>CFBundleIdentifier</key>\n\t<string>com.corvane.orlet.Uninstaller.test</string>\n"
              "</dict>\n</plist>\n");
    CopyProgram(ENGINE_CLIENT, macOS() / "Uninstaller");
    CopyProgram(contents.helper, macOS() / "UninstallerHelper");
    if (contents.pruneMIDI) WriteFile(macOS() / "PruneMIDI", "#!/bin/sh\necho \"PruneMIDI ran\"\n", fs::perms(0755));
    if (contents.pruneLoginItem)
      WriteFile(macOS() / "PruneLoginItem", "#!/bin/sh\necho \"PruneLoginItem ran\"\n", fs::perms(0755));
    fs::create_directories(resources());
    if (contents.uninstallScript) WriteFile(resources() / "uninstall.ss", contents.uninstallScriptText, fs::perms(0755));
    if (contents.userScript)
      WriteFile(resources() / "usr_uninstall.ss",
                "#!/bin/sh\ntouch '" + userScriptRan().string() +
                    "'\necho \"user part with $# arguments: $*\"\necho \"on standard error\" >&2\n",
                fs::perms(0755));
  }

  // Runs the bundle's program, optionally through `wrapper` (a shell command
  // that ends with exec "$@").
  EngineRun RunEngine(bool pruneMIDI, const std::string& wrapper = "") {
    const fs::path out = fWork / "out", err = fWork / "err";
    const pid_t child = fork();
    if (child == 0) {
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) _exit(120);
      setenv("HOME", home().c_str(), 1);
      setenv("TMPDIR", temporary().c_str(), 1);
      for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) unsetenv(name);
      const std::string program = (macOS() / "Uninstaller").string();
      std::vector<const char*> argv;
      if (!wrapper.empty()) {
        argv = {"/bin/sh", "-c", wrapper.c_str(), "sh"};
      }
      argv.push_back(program.c_str());
      if (pruneMIDI) argv.push_back("--prune-midi");
      argv.push_back(nullptr);
      execv(argv[0], const_cast<char* const*>(argv.data()));
      _exit(121);
    }
    int wait = 0;
    EXPECT_EQ(waitpid(child, &wait, 0), child);
    EngineRun run;
    run.exit = wait;
    run.err = ReadFile(err);
    const std::string text = ReadFile(out);
    const size_t newline = text.find('\n');
    EXPECT_TRUE(text.rfind("status=", 0) == 0 && newline != std::string::npos)
        << "the client did not report: " << text << run.err;
    if (newline != std::string::npos) {
      run.status = std::atoi(text.c_str() + 7);
      run.log = text.substr(newline + 1);
    }
    return run;
  }

  // No tool copy is left, and the "Corvane" folders are gone.
  void ExpectNoToolLeft() {
    EXPECT_FALSE(fs::exists(supportCorvane() / "UninstallerHelper"));
    EXPECT_FALSE(fs::exists(supportCorvane())) << "an emptied Corvane folder was left";
    EXPECT_FALSE(fs::exists(temporaryCorvane()));
  }

  std::string pruneMIDIPath() const { return (macOS() / "PruneMIDI").string(); }
  std::string pruneLoginItemPath() const { return (macOS() / "PruneLoginItem").string(); }
  std::string commandPath() const { return (resources() / "uninstall.ss").string(); }

  std::optional<orlettest::TempDir> fFolder;  // made only when the test runs
  fs::path fWork;
};

// The one line the engine writes at a check-point, as the engine writes it.
std::string CheckPointLine(long error, int checkPoint) {
  char line[512];
  std::snprintf(line, sizeof line, "Uninstaller error:%ld (%lX) line:%d file:%s function:UninstallerEngine", error,
                static_cast<unsigned long>(error), checkPoint, ENGINE_SOURCE);
  return line;
}

// The engine's own check-point lines. The watcher thread writes lines of the
// same form for processes it could not examine (one that exited between the
// scan's two calls, for example), which depend on what else the machine runs.
std::vector<std::string> EngineErrorLines(const std::string& err) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(err))
    if (line.rfind("Uninstaller error:", 0) == 0 && line.find(" function:UninstallerEngine") != std::string::npos)
      found.push_back(line);
  return found;
}

// The whole road with the real helper tool: it runs the script and both
// pruning tools as root; the log is its text followed directly by the
// per-user script's joined output, and the per-user script got the
// PruneMIDI path.
TEST_F(EngineTest, RealHelperRunsTheScriptsAndTheLogJoinsBothParts) {
  Build(BundleContents{});
  const EngineRun run = RunEngine(true);
  ASSERT_EQ(run.status, 0) << run.log << run.err;
  EXPECT_EQ(run.log.rfind("root part ran as 0\n", 0), 0u) << run.log;
  EXPECT_NE(run.log.find("PruneMIDI ran\n"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("PruneLoginItem ran\n"), std::string::npos) << run.log;
  const std::string userPart = "user part with 1 arguments: " + pruneMIDIPath() + "\non standard error\n";
  ASSERT_GE(run.log.size(), userPart.size());
  EXPECT_EQ(run.log.substr(run.log.size() - userPart.size()), userPart) << run.log;
  EXPECT_TRUE(EngineErrorLines(run.err).empty()) << run.err;
  EXPECT_NE(run.err.find("waiting for SecurityAgent to exist\n"), std::string::npos) << run.err;
  ExpectNoToolLeft();
}

// No authentication agent appears (root needs no password), so the watcher
// waits in its event loop for one: the engine ends and joins it when the
// request is over, and the client then returns from main, tearing down the
// handler tables the watcher used, and exits cleanly.
TEST_F(EngineTest, NoWatcherOutlivesTheEngineAndTheProgramQuitsCleanly) {
  Build(BundleContents{});
  const fs::path report = fWork / "threads";
  orlettest::EnvGuard env;
  env.Set("ENGINE_CLIENT_THREAD_REPORT", report.string());
  const EngineRun run = RunEngine(false);
  ASSERT_EQ(run.status, 0) << run.log << run.err;
  EXPECT_NE(run.err.find("waiting for SecurityAgent to exist\n"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(report), "1\n") << "threads beside the main thread were left after the engine returned";
  EXPECT_TRUE(WIFEXITED(run.exit) && WEXITSTATUS(run.exit) == 0) << "wait status " << run.exit << ": " << run.err;
}

// The request holds "CommandPath", then "PruneMIDI" only when asked for and
// present, then "PruneLoginItem" when present; the per-user script gets the
// PruneMIDI path exactly when the request carried it. The log is the tool's
// text followed by the script's output, nothing between.
TEST_F(EngineTest, RequestKeysFollowTheFlagAndTheBundle) {
  struct Case {
    bool flag, hasPruneMIDI, hasPruneLoginItem;
    bool expectPruneMIDI, expectPruneLoginItem;
  };
  const Case cases[] = {
      {true, true, true, true, true},   {false, true, true, false, true},  {true, false, true, false, true},
      {true, true, false, true, false}, {false, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flag " << c.flag << ", PruneMIDI " << c.hasPruneMIDI
                                      << ", PruneLoginItem " << c.hasPruneLoginItem);
    fs::remove_all(bundle());
    BundleContents contents;
    contents.helper = ECHO_HELPER;
    contents.pruneMIDI = c.hasPruneMIDI;
    contents.pruneLoginItem = c.hasPruneLoginItem;
    Build(contents);
    const EngineRun run = RunEngine(c.flag);
    ASSERT_EQ(run.status, 0) << run.log << run.err;
    std::string expected = "CommandPath=" + commandPath() + "\n";
    int keys = 1;
    if (c.expectPruneMIDI) expected += "PruneMIDI=" + pruneMIDIPath() + "\n", ++keys;
    if (c.expectPruneLoginItem) expected += "PruneLoginItem=" + pruneLoginItemPath() + "\n", ++keys;
    expected += "keys=" + std::to_string(keys) + "\n";
    expected += c.expectPruneMIDI ? "user part with 1 arguments: " + pruneMIDIPath() + "\n"
                                  : std::string("user part with 0 arguments: \n");
    expected += "on standard error\n";
    EXPECT_EQ(run.log, expected);
    ExpectNoToolLeft();
  }
}

// Without "usr_uninstall.ss" the log is exactly the tool's text.
TEST_F(EngineTest, WithoutThePerUserScriptTheLogIsTheToolsText) {
  BundleContents contents;
  contents.helper = ECHO_HELPER;
  contents.userScript = false;
  Build(contents);
  const EngineRun run = RunEngine(false);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.log, "CommandPath=" + commandPath() + "\nPruneLoginItem=" + pruneLoginItemPath() + "\nkeys=2\n");
  ExpectNoToolLeft();
}

// A failing removal script makes the helper answer with error 5364: the
// engine fails with it at check-point 367, the per-user script does not run,
// the log is the failure text with the number in decimal and in eight
// hexadecimal digits, followed by the helper's account of why, and the tool
// copy is gone all the same.
TEST_F(EngineTest, ResponseWithAnErrorFailsWithTheFailureTextAndTheHelpersLog) {
  BundleContents contents;
  contents.uninstallScriptText = "#!/bin/sh\necho 'could not remove something'\nexit 1\n";
  Build(contents);
  const EngineRun run = RunEngine(true);
  EXPECT_EQ(run.status, 5364);
  EXPECT_EQ(run.log,
            "Uninstaller failed with error 5364 (0x000014f4)\ncould not remove something\n"
            "uninstall.ss stopped with an error (exit status 1); see the lines above.\n"
            "PruneMIDI ran\nPruneMIDI is done.\nPruneLoginItem ran\nPruneLoginItem is done.\n");
  EXPECT_EQ(EngineErrorLines(run.err), std::vector<std::string>{CheckPointLine(5364, 367)}) << run.err;
  EXPECT_FALSE(fs::exists(userScriptRan())) << "the per-user script ran after a failure";
  ExpectNoToolLeft();
}

// A per-user script that cannot be started leaves the uninstall a success,
// but the log says that the per-user part did not run, and why.
TEST_F(EngineTest, PerUserScriptThatCannotStartIsNamedInTheLog) {
  struct Case {
    const char* what;
    std::string text;
    fs::perms mode;
    std::string why;
  };
  const Case cases[] = {
      {"not executable", "#!/bin/sh\necho never\n", fs::perms(0644), "it is not executable"},
      {"missing interpreter", "#!/nonexistent/orlet-sh\necho never\n", fs::perms(0755),
       "its interpreter /nonexistent/orlet-sh is missing or cannot be run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(bundle());
    BundleContents contents;
    contents.helper = ECHO_HELPER;
    contents.userScript = false;
    Build(contents);
    WriteFile(resources() / "usr_uninstall.ss", c.text, c.mode);
    const EngineRun run = RunEngine(false);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string toolPart = "CommandPath=" + commandPath() + "\nPruneLoginItem=" + pruneLoginItemPath() + "\nkeys=2\n";
    EXPECT_EQ(run.log, toolPart + "The part of the removal that runs as you (" + (resources() / "usr_uninstall.ss").string() +
                           ") could not be started: " + c.why + ". What it removes from your home folder is still there.\n");
    ExpectNoToolLeft();
  }
}

// A success response without "CRUninstallLog" is still a success: the log
// is the per-user part alone. Bytes of the per-user script that are not
// UTF-8 each become U+FFFD, and the rest of its output stays.
TEST_F(EngineTest, ResponseWithoutLogAndPerUserBytesThatAreNotUTF8) {
  BundleContents contents;
  contents.helper = ECHO_HELPER;
  contents.uninstallScriptText = "#!/bin/sh\nno log\n";
  contents.userScript = false;
  Build(contents);
  WriteFile(resources() / "usr_uninstall.ss", "#!/bin/sh\nprintf 'caf\\303\\251 \\377x\\300\\257y\\n'\n", fs::perms(0755));
  const EngineRun run = RunEngine(false);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.log, "caf\u00e9 \uFFFDx\uFFFD\uFFFDy\n");
  ExpectNoToolLeft();
}

// Without "uninstall.ss" the engine fails at check-point 324 with -4960
// after placing the tool, and removes the copy again.
TEST_F(EngineTest, MissingRemovalScriptFailsAndRemovesTheToolCopy) {
  BundleContents contents;
  contents.uninstallScript = false;
  Build(contents);
  const EngineRun run = RunEngine(false);
  EXPECT_EQ(run.status, -4960);
  EXPECT_EQ(run.log, "Uninstaller failed with error -4960 (0xffffeca0)");
  EXPECT_EQ(EngineErrorLines(run.err), std::vector<std::string>{CheckPointLine(-4960, 324)}) << run.err;
  EXPECT_EQ(run.err.find("waiting for SecurityAgent"), std::string::npos) << "a watcher started without a request";
  EXPECT_FALSE(fs::exists(userScriptRan()));
  ExpectNoToolLeft();
}

// A "Corvane" folder that holds other files stays, with them; only the tool
// copy goes.
TEST_F(EngineTest, CorvaneFolderWithOtherFilesStays) {
  BundleContents contents;
  contents.helper = ECHO_HELPER;
  Build(contents);
  WriteFile(supportCorvane() / "Other Corvane product.txt", "not ours\n");
  const EngineRun run = RunEngine(false);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(supportCorvane() / "UninstallerHelper"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(supportCorvane())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Other Corvane product.txt"});
}

// When the Application Support folder's volume does not honour set-user-ID,
// the tool goes to the temporary-items folder: standard error shows the
// check-point 296 line with 5370 first, and the uninstall succeeds from
// there, leaving neither copy nor folder behind.
TEST_F(EngineTest, NosuidSupportFolderFallsBackToTemporaryItems) {
  BundleContents contents;
  contents.helper = ECHO_HELPER;
  Build(contents);
  const fs::path support = orlettest::UserApplicationSupport(home());
  fs::create_directories(support);
  if (std::system("unshare -m --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "no private mount namespace allowed here";
  // In a private mount namespace of the client's own, the folder becomes a
  // nosuid tmpfs; nothing else sees it.
  const std::string wrapper =
      "exec unshare -m --propagation private /bin/sh -c "
      "'mount -t tmpfs -o nosuid,mode=0755 tmpfs \"$0\" || exit 122; exec \"$@\"' '" +
      support.string() + "' \"$@\"";
  const EngineRun run = RunEngine(false, wrapper);
  ASSERT_EQ(run.status, 0) << run.log << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), CheckPointLine(5370, 296)) << run.err;
  EXPECT_EQ(EngineErrorLines(run.err).size(), 1u) << run.err;
  EXPECT_EQ(run.log, "CommandPath=" + commandPath() + "\nPruneLoginItem=" + pruneLoginItemPath() +
                         "\nkeys=2\nuser part with 0 arguments: \non standard error\n");
  EXPECT_TRUE(fs::exists(temporaryCorvane().parent_path())) << "the tool was not placed in the temporary folder";
  ExpectNoToolLeft();
}

}  // namespace
