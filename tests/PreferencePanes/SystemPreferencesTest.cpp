// The host SystemPreferences runs the test pane bundle's whole lifecycle,
// offscreen and under Xvfb, and survives broken bundles.
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>

#include "OrletPaths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const QString kPanes = TEST_PANES;

std::vector<std::string> ReadLines(const QString& path) {
  std::ifstream file(path.toStdString());
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

const std::vector<std::string> kWholeLifecycle = {
    "initWithBundle Hello", "mainViewDidLoad outlets", "willSelect", "didSelect",
    "willUnselect",         "didUnselect",             "dealloc",
};

class SystemPreferencesTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fDir.isValid());
    fLog = fDir.filePath("lifecycle.log");
    fEnv = QProcessEnvironment::systemEnvironment();
    fEnv.insert("TEST_PANE_LOG", fLog);
    fEnv.insert("HOME", fDir.path());
    ASSERT_TRUE(QDir().mkpath(fDir.filePath("root")));
    fEnv.insert("ORLET_ROOT", fDir.filePath("root"));
    fEnv.insert("XDG_RUNTIME_DIR", fDir.path());
    fEnv.remove("XDG_DATA_HOME");
    fEnv.insert("LANGUAGE", "en");
  }

  // Runs the host to its end; returns its exit code.
  int Run(const QStringList& arguments, QString* errors = nullptr, const QString& program = SYSTEM_PREFERENCES) {
    QProcess host;
    host.setProcessEnvironment(fEnv);
    host.start(program, arguments);
    EXPECT_TRUE(host.waitForStarted());
    EXPECT_TRUE(host.waitForFinished(60000));
    if (errors != nullptr) *errors = QString::fromUtf8(host.readAllStandardError());
    fOutput = QString::fromUtf8(host.readAllStandardOutput());
    return host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
  }

  QTemporaryDir fDir;
  QString fLog;
  QString fOutput;
  QProcessEnvironment fEnv;
};

}  // namespace

TEST_F(SystemPreferencesTest, ScreenshotRunsTheWholeLifecycleInOrder) {
  const QString png = fDir.filePath("pane.png");
  EXPECT_EQ(Run({"--pane", kPanes + "/TestPane.prefPane", "--screenshot", png, "--settle-ms", "100"}), 0);
  EXPECT_EQ(ReadLines(fLog), kWholeLifecycle);
  QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 480);
  EXPECT_EQ(image.height(), 200);
}

TEST_F(SystemPreferencesTest, SigtermAndSigintCloseInOrder) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    QFile::remove(fLog);
    QProcess host;
    host.setProcessEnvironment(fEnv);
    host.start(SYSTEM_PREFERENCES, {"--pane", kPanes + "/TestPane.prefPane", "--report-first-frame"});
    ASSERT_TRUE(host.waitForStarted());
    // Shown once the first frame is painted.
    while (!host.readAllStandardOutput().contains("first-frame")) ASSERT_TRUE(host.waitForReadyRead(30000));
    ::kill(static_cast<pid_t>(host.processId()), signal);
    ASSERT_TRUE(host.waitForFinished(30000));
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_EQ(ReadLines(fLog), kWholeLifecycle);
  }
}

TEST_F(SystemPreferencesTest, BrokenBundlesAreReportedInTheWindowAndOnStandardError) {
  struct Case {
    QString bundle;
    const char* refuse;
    const char* reason;
  };
  const Case cases[] = {
      {"NoExecutable.prefPane", nullptr, "the bundle has no executable"},
      {"NoClass.prefPane", nullptr, "it has no pane class NoSuchClass"},
      {"TestPane.prefPane", "1", "initWithBundle: gave no pane"},
      {"NoLayout.prefPane", nullptr, "its layout did not load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle.toStdString());
    QFile::remove(fLog);
    if (c.refuse) fEnv.insert("TEST_PANE_REFUSE", c.refuse); else fEnv.remove("TEST_PANE_REFUSE");
    const QString png = fDir.filePath("broken.png");
    QFile::remove(png);
    QString errors;
    EXPECT_EQ(Run({"--pane", kPanes + "/" + c.bundle, "--screenshot", png, "--settle-ms", "50"}, &errors), 1);
    EXPECT_TRUE(errors.contains(c.reason)) << errors.toStdString();
    // The host went on to show the window with the report.
    EXPECT_FALSE(QImage(png).isNull());
  }
  // A pane whose layout does not load is released again.
  fEnv.remove("TEST_PANE_REFUSE");
  QFile::remove(fLog);
  Run({"--pane", kPanes + "/NoLayout.prefPane", "--screenshot", fDir.filePath("x.png"), "--settle-ms", "0"});
  EXPECT_EQ(ReadLines(fLog), (std::vector<std::string>{"initWithBundle Hello", "dealloc"}));
}

TEST_F(SystemPreferencesTest, APaneThatCrashesIsNamedWithTheReason) {
  struct Case {
    const char* crash;
    int status;  // the host's exit code, -1 when a signal ended it
    const char* reason;
  };
  const Case cases[] = {
      // While its library loads: the host survives and shows why.
      {"load-abort", 1, "\"TestPane\" could not be loaded: its library aborted while loading"},
      {"load-segv", 1, "\"TestPane\" could not be loaded: its library crashed while loading (Segmentation fault)"},
      // In the pane's own code, run by the host: the host says which pane ended it.
      {"init-segv", -1, "the preference pane \"TestPane\" crashed (Segmentation fault)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crash);
    QFile::remove(fLog);
    fEnv.insert("TEST_PANE_CRASH", c.crash);
    // Under AddressSanitizer a SIGSEGV would otherwise become its report and exit status 1.
    const QString sanitizer = QProcessEnvironment::systemEnvironment().value("ASAN_OPTIONS");
    fEnv.insert("ASAN_OPTIONS", sanitizer.isEmpty() ? "handle_segv=0" : sanitizer + ":handle_segv=0");
    const QString png = fDir.filePath("crashed.png");
    QFile::remove(png);
    QString errors;
    EXPECT_EQ(Run({"--pane", kPanes + "/TestPane.prefPane", "--screenshot", png, "--settle-ms", "50"}, &errors),
              c.status);
    EXPECT_TRUE(errors.contains(c.reason)) << errors.toStdString();
    if (c.status == 1) {
      EXPECT_FALSE(QImage(png).isNull());  // the window with the report
      EXPECT_TRUE(ReadLines(fLog).empty());  // the pane was never made
    }
  }
}

TEST_F(SystemPreferencesTest, ListsAndFindsPanesByName) {
  const QString userPanes = QString::fromStdString(orlettest::UserPanesFolder(fDir.path().toStdString()));
  ASSERT_TRUE(QDir().mkpath(userPanes));
  ASSERT_TRUE(QFile::link(kPanes + "/TestPane.prefPane", userPanes + "/TestPane.prefPane"));
  EXPECT_EQ(Run({"--list"}), 0);
  EXPECT_TRUE(fOutput.startsWith("TestPane\t" + userPanes + "/TestPane.prefPane\n")) << fOutput.toStdString();
  EXPECT_EQ(Run({"--pane", "TestPane", "--screenshot", fDir.filePath("n.png"), "--settle-ms", "0"}), 0);
  EXPECT_EQ(ReadLines(fLog), kWholeLifecycle);
  QString errors;
  EXPECT_EQ(Run({"--pane", "NoSuchPane"}, &errors), 1);
  EXPECT_TRUE(errors.contains("no preference pane NoSuchPane"));
  EXPECT_EQ(Run({"--bogus"}), 2);
  // Qt's standard options are Qt's, in both of their forms.
  EXPECT_EQ(Run({"-style", "Fusion", "--list"}), 0);
  EXPECT_EQ(Run({"-style=Fusion", "-reverse", "--list"}), 0);
  EXPECT_EQ(Run({"--list", "-style"}), 2);
}

TEST_F(SystemPreferencesTest, UnderXvfbTheScreenshotShowsThePane) {
  fEnv.insert("QT_QPA_PLATFORM", "xcb");
  // Sanitizer builds: the X11 plug-in's libdbus keeps memory to the end.
  fEnv.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
  const QString png = fDir.filePath("xvfb.png");
  EXPECT_EQ(Run({"-a", SYSTEM_PREFERENCES, "--pane", kPanes + "/TestPane.prefPane", "--screenshot", png,
                 "--settle-ms", "300"},
                nullptr, XVFB_RUN),
            0);
  EXPECT_EQ(ReadLines(fLog), kWholeLifecycle);
  QImage image(png);
  ASSERT_FALSE(image.isNull());
  // Not a blank window: the text and the slider drew something dark.
  int dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 100;
  }
  EXPECT_GT(dark, 50);
  image.save(QString(TEST_PANES) + "/../xvfb-screenshot.png");
}
