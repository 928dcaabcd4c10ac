/*
 * Gives each test its own root folder and environment, opens the pane in a host, and reads back
 * what the pane did from three sides: the preferences file, the simulated device and the kernel
 * log. The environment is set in the constructor, before a pane opens or a command runs, because
 * both depend on it. The host owns the pane; the fixture keeps only a plain pointer, valid from
 * OpenPane to ClosePane.
 */
#include "PaneFixture.h"
#include "OrletPaths.h"

#include "CFPreferences_SharedAppValue.h"
#include "PaneHost.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtWidgets/QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

#ifndef SETTINGS_PANE_BUNDLE
#error "SETTINGS_PANE_BUNDLE must name the built SettingsPane.prefPane"
#endif

// The condition is tested before the deadline, so one that already holds returns true without any
// event being run, and one met during the last pass still counts.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Sleeps only until the next event (a timer of the pane, a posted event).
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

PaneTest::PaneTest() {
  fRoot = fSim.Directory() + "/root";
  std::filesystem::create_directories(fRoot + "/home");
  setenv("ORLET_ROOT", fRoot.c_str(), 1);
  setenv("HOME", (fRoot + "/home").c_str(), 1);
  // If set, this variable would take precedence over HOME for configuration files and lead out of
  // the test's root.
  unsetenv("XDG_CONFIG_HOME");
}

// Members are destroyed after this body, so the pane closes while the simulator still exists.
PaneTest::~PaneTest() { ClosePane(); }

int RunOrletsim(const QStringList& arguments, QString* errors) {
  QProcess program;
  program.start(QString::fromStdString(OrletSim::BinaryPath()), arguments);
  // A program that can't start or runs past 30 seconds also ends here, with `errors` left as it
  // was.
  if (!program.waitForFinished(30000) || program.exitStatus() != QProcess::NormalExit) return -1;
  if (errors != nullptr) *errors = QString::fromUtf8(program.readAllStandardError());
  return program.exitCode();
}

void PaneTest::InstallDriver(const std::string& version) {
  // A failed ASSERT returns from this helper only; the calling test carries on, marked as failed.
  ASSERT_EQ(RunOrletsim({"install-driver", "--version", QString::fromStdString(version)}), 0);
}

CorvaneUsbOrletPreferencePane* PaneTest::OpenPane(const std::string& bundlePath) {
  ClosePane();
  fHost = std::make_shared<PaneHost>();
  const std::string path = bundlePath.empty() ? std::string(SETTINGS_PANE_BUNDLE) : bundlePath;
  EXPECT_TRUE(fHost->open(PaneLocation{"SettingsPane", path}));
  // The cast gives null for a pane of another class. That is recorded as a failure but still
  // returned, and the helpers that dereference fPane need it non-null.
  fPane = dynamic_cast<CorvaneUsbOrletPreferencePane*>(fHost->pane());
  EXPECT_NE(fPane, nullptr);
  return fPane;
}

void PaneTest::ClosePane() {
  // Cleared first, since the pane it points to goes with the host.
  fPane = nullptr;
  fHost.reset();  // the host lets the pane go in order as it goes
}

void PaneTest::StatusTick() { Inspect::StatusTimer(*fPane)->fire(); }

void PaneTest::WaitForLevelTicks(int ticks) {
  NSTimer* timer = Inspect::LevelTimer(*fPane);
  // The target counts from now: at 4 fires, asking for 3 ticks waits until the count reaches 7.
  const std::uint64_t target = timer->fireCount() + static_cast<std::uint64_t>(ticks);
  ASSERT_TRUE(WaitUntil([&] { return timer->fireCount() >= target; }));
}

std::optional<SInt16> PaneTest::FileLevel(const char* key) const {
  CFOwned<CFStringRef> name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
  CFOwned<CFPropertyListRef> value = CFPreferences_CopySharedAppValue(name, CFSTR("com.corvane.usb.orlet.driver"));
  SInt16 level = 0;
  // An absent key, a value that isn't a number and a number that doesn't fit 16 bits, such as
  // 40000, all give no level.
  if (!value || CFGetTypeID(value) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(value.get()), kCFNumberSInt16Type, &level)) {
    return std::nullopt;
  }
  return level;
}

std::string PaneTest::PreferencesPath() const {
  return orlettest::SharedPrefsFile(fRoot);
}

std::string PaneTest::FileBytes() const {
  // The pane's saves reach the disk from the file's writer thread: the bytes
  // that count are those once every save made so far is in place.
  EXPECT_EQ(CFPreferences_SynchronizeSharedWrites(), 0);
  // A file that doesn't exist yields an empty string, not a failure.
  std::ifstream file(PreferencesPath(), std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Index 0 is input gain, 1 output volume and 2 monitor mix.
std::vector<int> PaneTest::DeviceLevels(uint32_t id) { return fSim.Show(id)["levels"].get<std::vector<int>>(); }

// Counts lines, not occurrences: a line holding the text twice adds one.
int PaneTest::LogCount(const std::string& text) const {
  std::istringstream log(fSim.Log());
  int count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

QWidget* PaneTest::Widget(NSView* view) { return view != nullptr ? view->qtWidget() : nullptr; }

QWidget* PaneTest::FindWidget(const char* objectName) const {
  return fHost ? fHost->window()->qtWidget()->findChild<QWidget*>(objectName) : nullptr;
}
