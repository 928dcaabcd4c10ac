// The principal class of SettingsPane.prefPane: shows the driver's status and
// versions and the device's three levels, and keeps a connection to the
// driver's user client alive.
//
// The host (SystemPreferences) makes the pane with initWithBundle, loads its
// layout (outlets and slider actions connect here), then calls
// mainViewDidLoad, willSelect before every showing, and destroys it when it
// lets the pane go. mainViewDidLoad connects and starts two repeating timers
// on the main run loop: the 5-second status tick (MaintainConnectionToDevice:
// connect when needed, work out the status line) and the 0.1-second level
// tick (TimerUpdateControls: carry levels changed at the device into the
// sliders, the model and the file). The pane polls; it starts no listener.
//
// The methods live in three files: this class's lifecycle and connection
// (CorvaneUsbOrletPreferencePane.cpp), the level controls (…Levels.cpp), and
// the status and version display (…Status.cpp).
//
// Ownership: the pane owns the settings model (shared with the user client
// made over it), the user client, the firmware text and the four status
// texts, and holds its bundle. Outlets borrow the views of the layout, which
// the base pane keeps. The timers belong to the run loop; the pane keeps a
// reference and invalidates them when it goes.
//
// Threading: the host's main thread only: the host's calls, both timers and
// the slider actions. Nothing is locked.
#pragma once

#include "CorvaneShDrOrletUsbDeviceEntry.h"
#include "CorvaneUsbOrletPreferences.h"
#include "CorvaneUsbOrletUserClient.h"

#include <AppKit/AppKit.h>
#include <Foundation/Foundation.h>
#include <PreferencePanes/PreferencePanes.h>

#include <memory>

class CorvaneUsbOrletPreferencePane : public NSPreferencePane {
 public:
  // initWithBundle: the pane with its model loaded from the shared
  // preferences file, or none when the model or the user client can't be made.
  static std::shared_ptr<CorvaneUsbOrletPreferencePane> initWithBundle(std::shared_ptr<NSBundle> bundle);

  // Use initWithBundle; public only for std::make_shared.
  explicit CorvaneUsbOrletPreferencePane(std::shared_ptr<NSBundle> bundle);
  // dealloc: disconnects a connected pane, saves the levels, stops the timers.
  ~CorvaneUsbOrletPreferencePane() override;

  const NSMembers& members() const override;

  // --- Host calls ---------------------------------------------------------
  void mainViewDidLoad() override;
  void willSelect() override;

  // --- Connection and status tick ------------------------------------------
  // Connects if not yet connected; the connection flag afterwards.
  bool ConnectToUserClient();
  // The status tick.
  void MaintainConnectionToDevice();
  // The first IOUSBDevice with the Orlet's product and vendor numbers, or none.
  std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> GetDeviceRegistryObject();
  // Reloads the version text and the about document.
  void setUpWidgets();

  // --- Level controls -------------------------------------------------------
  void SetControlsInitialSelectionStates();
  // Shows a level on an output-volume or monitor-mix slider (level / 16).
  void SetSliderValue(NSSlider* slider, SInt32 level);
  // Takes the level of an output-volume or monitor-mix slider into the model,
  // the device and the file.
  void SliderChanged(NSSlider* slider, SInt32 index);
  void onOutputVolumeSlider(NSControl* sender);
  void onMonitorMixSlider(NSControl* sender);
  void onInputGainSlider(NSControl* sender);
  // The level tick.
  void TimerUpdateControls();
  void TimerUpdateVolumeControl(UInt16 property, UInt16 index, NSSlider* slider);
  void enableControls();
  void disableControls();
  // Shows the model's level of one index beside its slider and gives the
  // slider the same text for screen readers.
  void UpdateLevelReadout(SInt32 index);
  // A level in the pane's units: input gain as the number it is, output
  // volume and monitor mix as the level / 16 in decibels with one decimal
  // ("−10.0 dB"), always with a point as the decimal mark.
  NSString LevelReadoutText(SInt32 index, SInt32 level) const;

  // --- Web links --------------------------------------------------------------
  // The About tab's links' action: tells the user when no browser took the
  // address, and clears that note once one did.
  void onWebLink(NSControl* sender);

  // --- Status and versions --------------------------------------------------
  // Connects when needed, works out the status, and tells whether the status
  // line must change.
  bool DriverStatusChanged();
  // initWithFormat:arguments: ("%@" takes a CFTypeRef).
  static NSString CreateStringByFormat(NSString format, ...);
  void DetermineVersionNumbers();
  void SetFirmwareVersion(UInt32 version);
  // Writes the driver's version and the firmware's into their lines; the
  // driver's shows "(n/a)" while the driver is not installed.
  void setVersionString();

  // The path the kernel extension's presence is tested at: CorvaneOrlet.kext
  // in the Folder Manager's folder of the system's extensions (below
  // ORLET_ROOT, $ORLET_ROOT/var/lib/orlet/Extensions on this platform).
  static NSString DriverKextPath();

 private:
  friend struct SettingsPaneInspector;  // tests read the fields

  // Outlets, connected from the layout.
  NSSlider* mInputGainSlider = nullptr;
  NSSlider* mMonitorMixSlider = nullptr;
  NSSlider* mOutputVolumeSlider = nullptr;
  NSTextField* mStatusLegend = nullptr;
  NSTabView* mTabView = nullptr;
  NSTextField* mDriverVersion = nullptr;
  NSTextField* mFirmwareVersion = nullptr;
  NSScrollView* mWebText = nullptr;
  NSTextField* mInputGainReadout = nullptr;
  NSTextField* mOutputVolumeReadout = nullptr;
  NSTextField* mMonitorMixReadout = nullptr;
  NSTextField* mLinkStatus = nullptr;

  std::shared_ptr<NSBundle> fBundle;
  std::shared_ptr<CorvaneUsbOrletPreferences> fPreferences;
  std::unique_ptr<CorvaneUsbOrletUserClient> fUserClient;
  bool fIsConnectedToUserClient = false;
  std::shared_ptr<NSTimer> fTimerPingDevice;
  std::shared_ptr<NSTimer> fTimerUpdateControls;
  NSString fFirmwareVersion;  // nil until a version is known
  NSString fDriverNotInstalled;
  NSString fDriverNotConnected;
  NSString fDriverConnected;
  NSString fDriverStreaming;
  SInt32 fDriverStatus = 0;
  UInt32 fDriverSampleRate = 0;
  bool fDriverKextNotFound = false;
};
