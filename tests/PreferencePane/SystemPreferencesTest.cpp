// End to end: the SystemPreferences program shows the built pane against a
// simulated Orlet, saves a screenshot, and closes it in order (the levels
// saved, the connection closed).
#include "PaneFixture.h"

#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>
#include <QtGui/QImage>

#include <chrono>
#include <csignal>

TEST_F(PaneTest, SystemPreferencesShowsThePaneAndClosesItInOrder) {
  InstallDriver();
  const uint32_t id = fSim.Plug({"--firmware", "0x0105"});
  fSim.Command({"stream", std::to_string(id), "48000"});
  fSim.Command({"set-level", std::to_string(id), "2", "-480"});

  const QString png = QString::fromStdString(fRoot + "/pane.png");
  QProcess host;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
  host.setProcessEnvironment(environment);
  host.start(SYSTEM_PREFERENCES, {"--pane", SETTINGS_PANE_BUNDLE, "--screenshot", png, "--settle-ms", "300"});
  ASSERT_TRUE(host.waitForFinished(60000));
  EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();

  const QImage image(png);
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 600);
  EXPECT_GE(image.height(), 300);

  // The host's pane connected, took the device's levels, and on closing
  // saved them and closed its connection.
  EXPECT_EQ(LogCount("connection opened"), 1);
  EXPECT_EQ(LogCount("method 1 called"), 1);
  EXPECT_TRUE(fSim.Show(id)["connections"].empty());
  EXPECT_EQ(FileLevel("Monitor Mix"), -480);
}

TEST_F(PaneTest, SystemPreferencesPaintsAtOnceAndAnswersWhileTheKernelIsStopped) {
  InstallDriver();
  fSim.Plug();
  ASSERT_EQ(::kill(fSim.Pid(), SIGSTOP), 0);
  QProcess host;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
  host.setProcessEnvironment(environment);
  const auto start = std::chrono::steady_clock::now();
  host.start(SYSTEM_PREFERENCES, {"--pane", SETTINGS_PANE_BUNDLE, "--report-first-frame"});
  ASSERT_TRUE(host.waitForStarted());
  QByteArray output;
  while (!output.contains("first-frame") && host.waitForReadyRead(30000)) output += host.readAllStandardOutput();
  const auto firstFrame = std::chrono::steady_clock::now() - start;
  // The window's loop answers: a signal, which it handles as an event, closes it.
  ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
  const auto asked = std::chrono::steady_clock::now();
  const bool ended = host.waitForFinished(30000);
  const auto closing = std::chrono::steady_clock::now() - asked;
  ::kill(fSim.Pid(), SIGCONT);
  ASSERT_TRUE(output.contains("first-frame")) << host.readAllStandardError().toStdString();
  EXPECT_LT(firstFrame, std::chrono::seconds(2));
  ASSERT_TRUE(ended);
  EXPECT_EQ(host.exitCode(), 0);
  EXPECT_LT(closing, std::chrono::milliseconds(1500));
}
