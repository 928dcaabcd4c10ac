// The status line and the connection: statuses 1 to 4 as the driver, the
// device and the kernel extension come and go, and the streaming text.
#include "PaneFixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace {

std::string StatusText(CorvaneUsbOrletPreferencePane& pane) {
  return SettingsPaneInspector::StatusLegend(pane)->stringValue().UTF8String();
}

bool SlidersEnabled(CorvaneUsbOrletPreferencePane& pane, bool enabled) {
  for (NSSlider* slider : {SettingsPaneInspector::InputGain(pane), SettingsPaneInspector::OutputVolume(pane),
                           SettingsPaneInspector::MonitorMix(pane)}) {
    if (slider->isEnabled() != enabled) return false;
  }
  return true;
}

}  // namespace

TEST_F(PaneTest, NotInstalledLastsUntilAConnectionSucceeds) {
  OpenPane();
  // mainViewDidLoad's first status already set the line and the sliders.
  EXPECT_TRUE(Inspect::KextNotFound(Pane()));
  EXPECT_EQ(Inspect::Status(Pane()), 1);
  EXPECT_EQ(StatusText(Pane()), "The Orlet driver is not installed.");
  EXPECT_TRUE(SlidersEnabled(Pane(), false));

  // The extension appears while the pane is open: still "not installed".
  InstallDriver();
  StatusTick();
  EXPECT_EQ(Inspect::Status(Pane()), 1);
  EXPECT_EQ(StatusText(Pane()), "The Orlet driver is not installed.");

  // A device with the Corvane driver: the next tick connects.
  fSim.Plug();
  StatusTick();
  EXPECT_TRUE(Inspect::Connected(Pane()));
  EXPECT_EQ(Inspect::Status(Pane()), 3);
  EXPECT_EQ(StatusText(Pane()), "The Orlet is connected.");
  EXPECT_TRUE(SlidersEnabled(Pane(), true));
}

TEST_F(PaneTest, StatusFollowsTheDeviceThroughEveryState) {
  InstallDriver();
  OpenPane();
  EXPECT_FALSE(Inspect::KextNotFound(Pane()));
  EXPECT_EQ(Inspect::Status(Pane()), 2);
  EXPECT_EQ(StatusText(Pane()), "The Orlet is not connected.");
  EXPECT_TRUE(SlidersEnabled(Pane(), false));

  const uint32_t id = fSim.Plug();
  StatusTick();
  EXPECT_EQ(Inspect::Status(Pane()), 3);
  EXPECT_TRUE(SlidersEnabled(Pane(), true));

  fSim.Command({"stream", std::to_string(id), "44100"});
  StatusTick();
  EXPECT_EQ(Inspect::Status(Pane()), 4);
  EXPECT_EQ(Inspect::SampleRate(Pane()), 44100u);
  EXPECT_EQ(StatusText(Pane()), "The Orlet is streaming at 44.1 kHz.");

  // Back to 3: the rate stored is 0.
  fSim.Command({"stream", std::to_string(id), "0"});
  StatusTick();
  EXPECT_EQ(Inspect::Status(Pane()), 3);
  EXPECT_EQ(Inspect::SampleRate(Pane()), 0u);
  EXPECT_EQ(StatusText(Pane()), "The Orlet is connected.");

  // Unplugged while streaming: the rate query fails, the connection is
  // given up, the sliders are disabled and the rate variable's 0 is stored.
  fSim.Command({"stream", std::to_string(id), "48000"});
  StatusTick();
  ASSERT_EQ(Inspect::Status(Pane()), 4);
  fSim.Unplug(id);
  StatusTick();
  EXPECT_EQ(Inspect::Status(Pane()), 2);
  EXPECT_EQ(Inspect::SampleRate(Pane()), 0u);
  EXPECT_FALSE(Inspect::Connected(Pane()));
  EXPECT_EQ(StatusText(Pane()), "The Orlet is not connected.");
  EXPECT_TRUE(SlidersEnabled(Pane(), false));

  // Still gone: the next tick cannot connect and changes nothing.
  StatusTick();
  EXPECT_EQ(Inspect::Status(Pane()), 2);

  // Plugged back: a later tick connects again.
  fSim.Plug();
  StatusTick();
  EXPECT_TRUE(Inspect::Connected(Pane()));
  EXPECT_EQ(Inspect::Status(Pane()), 3);
  EXPECT_TRUE(SlidersEnabled(Pane(), true));
}

TEST_F(PaneTest, RateChangeWhileStreamingUpdatesTheLineAndTheSameRateDoesNot) {
  InstallDriver();
  const uint32_t id = fSim.Plug();
  fSim.Command({"stream", std::to_string(id), "44100"});
  OpenPane();
  ASSERT_EQ(StatusText(Pane()), "The Orlet is streaming at 44.1 kHz.");

  fSim.Command({"stream", std::to_string(id), "48000"});
  EXPECT_TRUE(Pane().DriverStatusChanged());
  EXPECT_EQ(Inspect::SampleRate(Pane()), 48000u);

  // The same rate again: no change is reported, so the line is not set
  // (a text put there by hand stays).
  EXPECT_FALSE(Pane().DriverStatusChanged());
  Inspect::StatusLegend(Pane())->setStringValue("untouched");
  StatusTick();
  EXPECT_EQ(StatusText(Pane()), "untouched");

  fSim.Command({"stream", std::to_string(id), "88200"});
  StatusTick();
  EXPECT_EQ(StatusText(Pane()), "The Orlet is streaming at 88.2 kHz.");
}

// The streaming text is a format from the string table; a table whose format
// prints every digit shows the exact number the pane passes: the rate in
// single precision divided by 1000 in single precision, as a double.
TEST_F(PaneTest, StreamingFormatGetsTheRateInSinglePrecisionKilohertz) {
  // A copy of the bundle whose English table prints the argument in full;
  // its library is the built one (the same file, so it is loaded once).
  const std::string built = SETTINGS_PANE_BUNDLE;
  const std::string copy = fRoot + "/Exact.prefPane";
  namespace fs = std::filesystem;
  fs::create_directories(copy + "/Contents/MacOS");
  fs::create_directories(copy + "/Contents/Resources/en.lproj");
  fs::copy_file(built + "/Contents/Info.plist", copy + "/Contents/Info.plist");
  fs::create_symlink(built + "/Contents/MacOS/SettingsPane", copy + "/Contents/MacOS/SettingsPane");
  fs::copy_file(built + "/Contents/Resources/SettingsPane.ui", copy + "/Contents/Resources/SettingsPane.ui");
  {
    QFile strings(QString::fromStdString(copy + "/Contents/Resources/en.lproj/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write("\"DriverStreamingStatus\" = \"%.17g\";\n");
  }

  InstallDriver();
  const uint32_t id = fSim.Plug();
  OpenPane(copy);
  ASSERT_EQ(Inspect::Status(Pane()), 3);
  const struct {
    const char* rate;
    double shown;
  } kCases[] = {
      {"44100", 44.099998474121094},
      {"48000", 48.0},
      {"88200", 88.19999694824219},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rate);
    fSim.Command({"stream", std::to_string(id), c.rate});
    StatusTick();
    EXPECT_EQ(std::strtod(StatusText(Pane()).c_str(), nullptr), c.shown);
  }
}

TEST_F(PaneTest, GermanTextsComeFromTheGermanTable) {
  setenv("LANGUAGE", "de", 1);
  InstallDriver();
  const uint32_t id = fSim.Plug();
  fSim.Command({"stream", std::to_string(id), "44100"});
  OpenPane();
  setenv("LANGUAGE", "en", 1);
  EXPECT_EQ(StatusText(Pane()), "Das Orlet überträgt mit 44.1 kHz.");
  auto* label = FindView<NSTextField>("inputGainLabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->stringValue().UTF8String(), "Eingangsverstärkung");
  // The tab titles come from the layout too.
  auto* tabs = FindView<NSTabView>("mTabView");
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->numberOfTabViewItems(), 2);
  EXPECT_EQ(tabs->labelOfTabViewItemAtIndex(0).UTF8String(), "Pegel");
  EXPECT_EQ(tabs->labelOfTabViewItemAtIndex(1).UTF8String(), "Info");
  // The about document is the German one.
  auto* about = FindView<NSScrollView>("mWebText");
  ASSERT_NE(about, nullptr);
  auto* document = dynamic_cast<NSTextView*>(about->documentView());
  ASSERT_NE(document, nullptr);
  EXPECT_NE(document->string().UTF8String().find("Dieser Bereich steuert das Orlet"), std::string::npos);
}

TEST_F(PaneTest, OnlyTheOrletIsChosenFromTheRegistry) {
  OpenPane();
  // Corvane's vendor with another product, and the Orlet's product from
  // another vendor: neither is the Orlet.
  const uint32_t otherProduct = fSim.Plug({"--product", "0x1A38", "--driver", "none"});
  const uint32_t otherVendor = fSim.Plug({"--vendor", "0x1234", "--driver", "none"});
  EXPECT_EQ(Pane().GetDeviceRegistryObject(), nullptr);

  const uint32_t orlet = fSim.Plug({"--driver", "none", "--firmware", "0x0203"});
  std::unique_ptr<CorvaneShDrOrletUsbDeviceEntry> entry = Pane().GetDeviceRegistryObject();
  ASSERT_NE(entry, nullptr);
  UInt32 firmware = 0;
  EXPECT_TRUE(entry->GetFirmwareVersion(&firmware));
  EXPECT_EQ(firmware, 0x0203u);

  // The services that did not match were given back; the entry holds one
  // reference to the Orlet's node, and gives it back when it goes.
  for (uint32_t id : {otherProduct, otherVendor}) {
    const nlohmann::json shown = fSim.Show(id);
    EXPECT_EQ(OrletSim::RefsOf(shown, shown["registryEntryID"].get<uint64_t>()), 0u) << id;
  }
  nlohmann::json shown = fSim.Show(orlet);
  EXPECT_EQ(OrletSim::RefsOf(shown, shown["registryEntryID"].get<uint64_t>()), 1u);
  entry.reset();
  shown = fSim.Show(orlet);
  EXPECT_EQ(OrletSim::RefsOf(shown, shown["registryEntryID"].get<uint64_t>()), 0u);
}

TEST_F(PaneTest, AStoppedKernelCostsTheWindowAboutASecondAndShowsNotConnected) {
  // The kernel takes connections but never answers: each of the pane's
  // connection attempts on the main thread gives up after about a second,
  // and the next one within that time fails at once.
  InstallDriver();
  const uint32_t id = fSim.Plug();
  ASSERT_EQ(::kill(fSim.Pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  OpenPane();
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(fSim.Pid(), SIGCONT);
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(Inspect::Status(Pane()), 2);
  EXPECT_EQ(StatusText(Pane()), "The Orlet is not connected.");
  EXPECT_TRUE(SlidersEnabled(Pane(), false));

  // Once the kernel answers again, a later tick connects.
  EXPECT_TRUE(WaitUntil([&] {
    StatusTick();
    return Inspect::Status(Pane()) == 3;
  }));
  EXPECT_EQ(fSim.Show(id)["connections"].size(), 1u);
}
