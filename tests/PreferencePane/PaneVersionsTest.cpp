// The two version lines: the driver's version from the shared preferences
// file and the firmware's from the driver or the device, one label each.
#include "PaneFixture.h"

#include "CFPreferences_SharedAppValue.h"

namespace {

// Both lines, driver then firmware, with a line break between.
std::string VersionText(CorvaneUsbOrletPreferencePane& pane) {
  return SettingsPaneInspector::DriverVersion(pane)->stringValue().UTF8String() + "\n" +
         SettingsPaneInspector::FirmwareVersion(pane)->stringValue().UTF8String();
}

}  // namespace

TEST_F(PaneTest, FirmwareNumbersAsText) {
  OpenPane();
  const struct {
    UInt32 number;
    const char* text;
  } kCases[] = {
      {0x0000, "0.00"},   {0x0105, "1.05"},       {0x01A5, "1.105"},  // a digit above 9 prints as 10..15
      {0x1234, "12.34"},  {0xFFF1234, "12.34"},   // bits above 15 are ignored
      {0x0F00, "15.00"},  {0xA000, "100.00"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.number);
    Pane().SetFirmwareVersion(c.number);
    EXPECT_EQ(Inspect::Firmware(Pane()).UTF8String(), c.text);
    Pane().setVersionString();
    EXPECT_EQ(VersionText(Pane()), std::string("(n/a)\n") + c.text);
  }
}

TEST_F(PaneTest, NeitherVersionKnownShowsNotAvailableTwice) {
  OpenPane();
  EXPECT_TRUE(Inspect::Firmware(Pane()).isNil());
  EXPECT_EQ(VersionText(Pane()), "(n/a)\n(n/a)");
}

TEST_F(PaneTest, VersionsFromTheDriverAndTheFile) {
  InstallDriver("3.0.7");
  fSim.Plug({"--firmware", "0x0233"});
  OpenPane();
  EXPECT_EQ(VersionText(Pane()), "3.0.7\n2.33");

  // A stored version that is not a string is shown by its description.
  const SInt32 number = 42;
  CFOwned<CFNumberRef> value = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &number);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(CFSTR("CFBundleShortVersionString"), value,
                                              CFSTR("com.corvane.usb.orlet.driver")));
  Pane().willSelect();  // every showing reloads the text
  EXPECT_EQ(VersionText(Pane()), "42\n2.33");
}

TEST_F(PaneTest, FirmwareZeroFromTheDriverGivesWayToTheReleaseNumber) {
  InstallDriver();
  // Registry order: an Orlet without a driver (release number 0x0105)
  // first, then the one the driver serves, whose firmware reads 0. The
  // pane takes 0.00 from the driver, then the release number of the first
  // Orlet in the registry.
  fSim.Plug({"--driver", "none", "--firmware", "0x0105"});
  fSim.Plug({"--firmware", "0"});
  OpenPane();
  ASSERT_TRUE(Inspect::Connected(Pane()));
  EXPECT_EQ(Inspect::Firmware(Pane()).UTF8String(), "1.05");
  EXPECT_EQ(VersionText(Pane()), "2.1.0\n1.05");
}

TEST_F(PaneTest, FirmwareKnownOnceIsKeptAfterTheDeviceGoes) {
  InstallDriver();
  const uint32_t id = fSim.Plug({"--firmware", "0x0142"});
  OpenPane();
  ASSERT_EQ(Inspect::Firmware(Pane()).UTF8String(), "1.42");
  fSim.Unplug(id);
  StatusTick();
  ASSERT_EQ(Inspect::Status(Pane()), 2);
  Pane().willSelect();
  EXPECT_EQ(VersionText(Pane()), "2.1.0\n1.42");
  // Not connected and nothing in the registry: DetermineVersionNumbers
  // leaves the last version as it is.
  Pane().DetermineVersionNumbers();
  EXPECT_EQ(VersionText(Pane()), "2.1.0\n1.42");
}

TEST_F(PaneTest, DriverVersionIsNotShownWhileTheDriverIsNotInstalled) {
  // An earlier installation left its version in the shared file, but the
  // driver's extension is gone: "not installed" goes with "(n/a)".
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(CFSTR("CFBundleShortVersionString"), CFSTR("1.8.2"),
                                              CFSTR("com.corvane.usb.orlet.driver")));
  OpenPane();
  ASSERT_EQ(Inspect::Status(Pane()), 1);
  EXPECT_EQ(VersionText(Pane()), "(n/a)\n(n/a)");
  Pane().willSelect();
  EXPECT_EQ(VersionText(Pane()), "(n/a)\n(n/a)");

  // Once the driver answers, it is there after all: its version shows.
  const uint32_t id = fSim.Plug({"--firmware", "0x0233"});
  StatusTick();
  ASSERT_EQ(Inspect::Status(Pane()), 3);
  EXPECT_EQ(VersionText(Pane()), "1.8.2\n2.33");

  // The device goes: first "not connected" (the driver was there a moment
  // ago), then "not installed" again, without a driver version; the
  // firmware's last version stays.
  fSim.Unplug(id);
  StatusTick();
  ASSERT_EQ(Inspect::Status(Pane()), 2);
  EXPECT_EQ(VersionText(Pane()), "1.8.2\n2.33");
  StatusTick();
  ASSERT_EQ(Inspect::Status(Pane()), 1);
  EXPECT_EQ(VersionText(Pane()), "(n/a)\n2.33");
}

TEST_F(PaneTest, OnlyAShortVersionShapedDriverVersionIsShown) {
  // Every account may write the shared file: a text that could reorder,
  // break or hide what the pane shows counts as no version.
  InstallDriver();
  fSim.Plug({"--firmware", "0x0112"});
  OpenPane();
  const struct {
    const char* stored;
    const char* shown;
  } kCases[] = {
      {"2.1.0", "2.1.0"},
      {"3.0b2", "3.0b2"},
      {"2.4.1 (beta)", "2.4.1 (beta)"},
      {"\u202E1.12", "(n/a)"},             // right-to-left override: "21.1" on screen
      {"1.0\u2028" "2.0", "(n/a)"},        // line separator
      {"1.0\u009B" "2J", "(n/a)"},         // a C1 control a terminal obeys
      {"1.0\t", "(n/a)"},
      {"2.0  beta", "(n/a)"},              // two spaces
      {"beta", "(n/a)"},                   // not a number first
      {"", "(n/a)"},
      {"1.000000000000000000000000000000000", "(n/a)"},  // 35 characters
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    CFOwned<CFStringRef> value = CFStringCreateWithCString(kCFAllocatorDefault, c.stored, kCFStringEncodingUTF8);
    ASSERT_TRUE(CFPreferences_SetSharedAppValue(CFSTR("CFBundleShortVersionString"), value,
                                                CFSTR("com.corvane.usb.orlet.driver")));
    Pane().willSelect();
    EXPECT_EQ(VersionText(Pane()), std::string(c.shown) + "\n1.12");
  }
}
