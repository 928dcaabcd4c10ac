// The pane's lifecycle, the host's calls, the connection to the driver, the
// status tick and the search for the Orlet in the I/O Registry.
#include "CorvaneUsbOrletPreferencePane.h"

#include "CFPreferences_SharedAppValue.h"
#include "CorvaneNSWebLink.h"
#include "DriverContract.h"
#include "DriverStatusRules.h"

#include <Carbon/Folders.h>
#include <IOKit/IOKitLib.h>

#include <cstdlib>
#include <string>

NS_PREFERENCE_PANE_PRINCIPAL_CLASS(CorvaneUsbOrletPreferencePane);

namespace {

constexpr const char* kDriverKext = "/CorvaneOrlet.kext";
constexpr NSTimeInterval kStatusTickInterval = 5.0;
constexpr NSTimeInterval kLevelTickInterval = 0.1;

}  // namespace

std::shared_ptr<CorvaneUsbOrletPreferencePane> CorvaneUsbOrletPreferencePane::initWithBundle(
    std::shared_ptr<NSBundle> bundle) {
  // The base's initializer takes the bundle; without one there is no pane.
  if (!bundle) return nullptr;
  auto pane = std::make_shared<CorvaneUsbOrletPreferencePane>(std::move(bundle));
  // The model's own load failing only leaves the defaults (the file may not
  // exist yet); a missing model or user client gives no pane.
  if (!pane->fPreferences || !pane->fUserClient) return nullptr;
  return pane;
}

CorvaneUsbOrletPreferencePane::CorvaneUsbOrletPreferencePane(std::shared_ptr<NSBundle> bundle)
    : NSPreferencePane(bundle) {
  // Every slider action saves the file on the host's main thread; a flushed
  // write there would stall the drag whenever the disk is busy, so the
  // pane's saves go to the file's writer thread (destruction waits for them).
  CFPreferences_DeferSharedWrites(true);
  fPreferences = std::make_shared<CorvaneUsbOrletPreferences>();
  fPreferences->LoadPreferences();
  fUserClient = CorvaneUsbOrletUserClient::initWithPreferences(fPreferences);
  if (!fUserClient) return;
  fIsConnectedToUserClient = false;
  fBundle = std::move(bundle);

  fDriverNotInstalled = fBundle->localizedStringForKey("DriverNotInstalledStatus", nullptr, nullptr);
  fDriverNotConnected = fBundle->localizedStringForKey("DriverNotConnectedStatus", nullptr, nullptr);
  fDriverConnected = fBundle->localizedStringForKey("DriverConnectedStatus", nullptr, nullptr);
  fDriverStreaming = fBundle->localizedStringForKey("DriverStreamingStatus", nullptr, nullptr);

  // Tested once, here: a driver installed while the pane is open shows as
  // "not installed" until a connection succeeds.
  fDriverKextNotFound = !NSFileManager::defaultManager()->fileExistsAtPath(DriverKextPath());
}

CorvaneUsbOrletPreferencePane::~CorvaneUsbOrletPreferencePane() {
  if (fUserClient) {
    if (fIsConnectedToUserClient) {
      fUserClient->Disconnect();
      fIsConnectedToUserClient = false;
    }
    fUserClient.reset();
  }
  if (fPreferences) {
    fPreferences->SavePreferences();
    fPreferences.reset();
  }
  // The last levels are in the file when the pane is gone.
  (void)CFPreferences_SynchronizeSharedWrites();
  if (fTimerPingDevice) fTimerPingDevice->invalidate();
  if (fTimerUpdateControls) fTimerUpdateControls->invalidate();
  fTimerPingDevice.reset();
  fTimerUpdateControls.reset();
  fFirmwareVersion = nullptr;
  fDriverNotInstalled = nullptr;
  fDriverNotConnected = nullptr;
  fDriverConnected = nullptr;
  fDriverStreaming = nullptr;
  fBundle.reset();
}

const NSMembers& CorvaneUsbOrletPreferencePane::members() const {
  using Pane = CorvaneUsbOrletPreferencePane;
  static const NSMembers table(NSPreferencePane::members(), {
      NSOutlet("mInputGainSlider", &Pane::mInputGainSlider),
      NSOutlet("mMonitorMixSlider", &Pane::mMonitorMixSlider),
      NSOutlet("mOutputVolumeSlider", &Pane::mOutputVolumeSlider),
      NSOutlet("mStatusLegend", &Pane::mStatusLegend),
      NSOutlet("mTabView", &Pane::mTabView),
      NSOutlet("mDriverVersion", &Pane::mDriverVersion),
      NSOutlet("mFirmwareVersion", &Pane::mFirmwareVersion),
      NSOutlet("mWebText", &Pane::mWebText),
      NSOutlet("mInputGainReadout", &Pane::mInputGainReadout),
      NSOutlet("mOutputVolumeReadout", &Pane::mOutputVolumeReadout),
      NSOutlet("mMonitorMixReadout", &Pane::mMonitorMixReadout),
      NSOutlet("mLinkStatus", &Pane::mLinkStatus),
      NSMethod("onOutputVolumeSlider:", &Pane::onOutputVolumeSlider),
      NSMethod("onMonitorMixSlider:", &Pane::onMonitorMixSlider),
      NSMethod("onInputGainSlider:", &Pane::onInputGainSlider),
      NSMethod("onWebLink:", &Pane::onWebLink),
      NSMethod("MaintainConnectionToDevice", &Pane::MaintainConnectionToDevice),
      NSMethod("TimerUpdateControls", &Pane::TimerUpdateControls),
  });
  return table;
}

NSString CorvaneUsbOrletPreferencePane::DriverKextPath() {
  // Where the folder of the system's extensions lies, made or not: where it
  // is missing, so is the driver.
  std::string folder;
  if (FolderLocation(kSystemDomain, kExtensionFolderType, folder) != noErr || folder == "/") folder.clear();
  return NSString(folder + kDriverKext);
}

void CorvaneUsbOrletPreferencePane::mainViewDidLoad() {
  ConnectToUserClient();
  SetControlsInitialSelectionStates();
  fTimerPingDevice = NSTimer::scheduledTimerWithTimeInterval(
      kStatusTickInterval, this, SEL("MaintainConnectionToDevice"), nullptr, true);
  fTimerUpdateControls = NSTimer::scheduledTimerWithTimeInterval(
      kLevelTickInterval, this, SEL("TimerUpdateControls"), nullptr, true);
  // The status line and the sliders' state are right before the first tick.
  MaintainConnectionToDevice();
}

void CorvaneUsbOrletPreferencePane::willSelect() { setUpWidgets(); }

void CorvaneUsbOrletPreferencePane::setUpWidgets() {
  setVersionString();
  if (mWebText == nullptr) return;
  auto* document = dynamic_cast<NSTextView*>(mWebText->documentView());
  const NSString about = fBundle->pathForResource("about", "html");
  if (document != nullptr && about) document->readRTFDFromFile(about);
  mWebText->setDrawsBackground(false);
  if (document != nullptr) document->setDrawsBackground(false);
}

void CorvaneUsbOrletPreferencePane::onWebLink(NSControl* sender) {
  auto* link = dynamic_cast<CorvaneNSWebLink*>(sender);
  if (link == nullptr || mLinkStatus == nullptr) return;
  if (link->didOpenAddress()) {
    mLinkStatus->setStringValue(NSString(""));
    return;
  }
  mLinkStatus->setStringValue(CreateStringByFormat(fBundle->localizedStringForKey("WebLinkNotOpened", nullptr, nullptr),
                                                   link->toolTip().CFString()));
}

bool CorvaneUsbOrletPreferencePane::ConnectToUserClient() {
  if (fIsConnectedToUserClient || !fUserClient) return fIsConnectedToUserClient;
  if (fUserClient->Connect(kCorvaneUserClientProviderClass, nullptr) != kIOReturnSuccess) {
    fIsConnectedToUserClient = false;
    return false;
  }
  fIsConnectedToUserClient = true;
  DetermineVersionNumbers();
  fPreferences->GetPreferences(*fUserClient);
  SetControlsInitialSelectionStates();
  return true;
}

void CorvaneUsbOrletPreferencePane::MaintainConnectionToDevice() {
  if (!DriverStatusChanged()) return;
  if (mStatusLegend == nullptr) return;
  switch (fDriverStatus) {
    case kDriverStatusNotInstalled:
      mStatusLegend->setStringValue(fDriverNotInstalled);
      disableControls();
      break;
    case kDriverStatusNotConnected:
      mStatusLegend->setStringValue(fDriverNotConnected);
      disableControls();
      break;
    case kDriverStatusConnected:
      mStatusLegend->setStringValue(fDriverConnected);
      enableControls();
      break;
    case kDriverStatusStreaming: {
      mStatusLegend->setStringValue(CreateStringByFormat(fDriverStreaming, StreamingKiloHertz(fDriverSampleRate)));
      enableControls();
      break;
    }
    default:
      break;
  }
  mStatusLegend->setNeedsDisplay(true);
  // The driver's version line follows whether the driver is installed.
  setVersionString();
}

std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> CorvaneUsbOrletPreferencePane::GetDeviceRegistryObject() {
  return FindOrletDeviceEntry();
}
