// One test of the settings pane: a private orletsim, a private root
// (ORLET_ROOT, HOME) holding the shared preferences file and, when a test
// installs it, the driver's kernel extension, and the real SettingsPane
// bundle opened by the host's own code (PaneHost from SystemPreferences):
// bundle load, principal class, initWithBundle:, layout, mainViewDidLoad,
// willSelect, window; closing it runs willUnselect, didUnselect and the
// pane's destruction.
//
// The pane's library carries the IOKit stand-in; this program links that
// library, so the fixture's reconnect to each test's kernel reaches the
// pane's connection too.
//
// Waiting is on events: the Qt loop runs until a condition holds or a
// deadline passes; nothing sleeps.
//
// Threading: the main thread only.
#pragma once

#include "CorvaneUsbOrletPreferencePane.h"
#include "OrletSimFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtCore/QStringList>

class PaneHost;
class QWidget;

// Runs the orletsim program itself (for its commands that need no kernel);
// its exit status, or -1 when it did not end normally.
int RunOrletsim(const QStringList& arguments, QString* errors = nullptr);

// Reads the pane's fields, which the class keeps private.
struct SettingsPaneInspector {
  using Pane = CorvaneUsbOrletPreferencePane;
  static SInt32 Status(const Pane& p) { return p.fDriverStatus; }
  static UInt32 SampleRate(const Pane& p) { return p.fDriverSampleRate; }
  static bool Connected(const Pane& p) { return p.fIsConnectedToUserClient; }
  static bool KextNotFound(const Pane& p) { return p.fDriverKextNotFound; }
  static NSString Firmware(const Pane& p) { return p.fFirmwareVersion; }
  static NSString Streaming(const Pane& p) { return p.fDriverStreaming; }
  static NSSlider* InputGain(const Pane& p) { return p.mInputGainSlider; }
  static NSSlider* OutputVolume(const Pane& p) { return p.mOutputVolumeSlider; }
  static NSSlider* MonitorMix(const Pane& p) { return p.mMonitorMixSlider; }
  static NSTextField* StatusLegend(const Pane& p) { return p.mStatusLegend; }
  static NSTextField* DriverVersion(const Pane& p) { return p.mDriverVersion; }
  static NSTextField* FirmwareVersion(const Pane& p) { return p.mFirmwareVersion; }
  static NSTextField* InputGainReadout(const Pane& p) { return p.mInputGainReadout; }
  static NSTextField* OutputVolumeReadout(const Pane& p) { return p.mOutputVolumeReadout; }
  static NSTextField* MonitorMixReadout(const Pane& p) { return p.mMonitorMixReadout; }
  static NSTextField* LinkStatus(const Pane& p) { return p.mLinkStatus; }
  static NSTabView* Tabs(const Pane& p) { return p.mTabView; }
  static NSScrollView* WebText(const Pane& p) { return p.mWebText; }
  static NSTimer* StatusTimer(const Pane& p) { return p.fTimerPingDevice.get(); }
  static NSTimer* LevelTimer(const Pane& p) { return p.fTimerUpdateControls.get(); }
  static CorvaneUsbOrletPreferences& Model(const Pane& p) { return *p.fPreferences; }
};

// Runs the Qt loop until condition() holds; false at the deadline.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

class PaneTest : public testing::Test {
 protected:
  using Inspect = SettingsPaneInspector;

  PaneTest();
  ~PaneTest() override;

  // `orletsim install-driver [--version TEXT]` in this test's root.
  void InstallDriver(const std::string& version = "2.1.0");
  // Opens the bundle at `bundlePath` (the built SettingsPane by default) as
  // the host does; fails the test when the host cannot show it.
  CorvaneUsbOrletPreferencePane* OpenPane(const std::string& bundlePath = {});
  // Lets the pane go as the host does when its window closes.
  void ClosePane();
  CorvaneUsbOrletPreferencePane& Pane() { return *fPane; }
  PaneHost& Host() { return *fHost; }

  // The status tick now, through its timer (the pane's 5-second tick would
  // make every test slow); the level tick is left to run by itself.
  void StatusTick();
  // Waits until the level tick has fired `ticks` more times.
  void WaitForLevelTicks(int ticks);

  // The level stored under a key of the shared preferences file, or none.
  std::optional<SInt16> FileLevel(const char* key) const;
  // The whole file, for tests that check it was not written.
  std::string FileBytes() const;
  std::string PreferencesPath() const;
  // The device's levels as `orletsim show` reports them.
  std::vector<int> DeviceLevels(uint32_t id);
  // How many kernel log lines contain `text`.
  int LogCount(const std::string& text) const;
  // The Qt widget of a view, for Qt's test events.
  static QWidget* Widget(NSView* view);
  // A widget of the host's window by its layout name, and its view.
  QWidget* FindWidget(const char* objectName) const;
  template <class View>
  View* FindView(const char* objectName) const {
    return dynamic_cast<View*>(NSView::viewForWidget(FindWidget(objectName)));
  }

  OrletSim fSim;
  std::string fRoot;

 private:
  std::shared_ptr<PaneHost> fHost;
  CorvaneUsbOrletPreferencePane* fPane = nullptr;
};
