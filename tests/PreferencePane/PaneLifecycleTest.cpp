// Construction and destruction: the model loaded at construction, the
// levels saved and the connection closed when the host lets the pane go.
#include "PaneFixture.h"

#include "CFPreferences_SharedAppValue.h"

#include <filesystem>

TEST_F(PaneTest, ConstructionRepairsAMissingFileAndLoadsTheLevels) {
  ASSERT_FALSE(std::filesystem::exists(PreferencesPath()));
  OpenPane();
  // The read-write model writes its defaults when the file lacks them.
  EXPECT_EQ(FileLevel("Input Gain"), 0);
  EXPECT_EQ(FileLevel("Output Volume"), 0);
  EXPECT_EQ(FileLevel("Monitor Mix"), -656);
}

TEST_F(PaneTest, DestructionSavesAndDisconnects) {
  InstallDriver();
  const uint32_t id = fSim.Plug();
  OpenPane();
  ASSERT_TRUE(Inspect::Connected(Pane()));
  Inspect::OutputVolume(Pane())->setFloatValue(-3.0f);
  Pane().onOutputVolumeSlider(Inspect::OutputVolume(Pane()));

  // Someone else writes the file; the pane's levels win when it goes.
  const SInt32 other = 99;
  CFOwned<CFNumberRef> value = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &other);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(CFSTR("Output Volume"), value, CFSTR("com.corvane.usb.orlet.driver")));
  ASSERT_EQ(FileLevel("Output Volume"), 99);

  ClosePane();
  EXPECT_EQ(FileLevel("Output Volume"), -48);
  EXPECT_EQ(FileLevel("Monitor Mix"), -656);
  EXPECT_TRUE(fSim.Show(id)["connections"].empty());
  EXPECT_EQ(LogCount("method 1 called"), 1);  // Close, once
}

TEST_F(PaneTest, APaneThatNeverConnectedSavesAndDisconnectsNothing) {
  InstallDriver();
  OpenPane();
  ASSERT_FALSE(Inspect::Connected(Pane()));
  const SInt32 other = 7;
  CFOwned<CFNumberRef> value = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &other);
  ASSERT_TRUE(CFPreferences_SetSharedAppValue(CFSTR("Input Gain"), value, CFSTR("com.corvane.usb.orlet.driver")));

  ClosePane();
  // The model's levels (loaded at construction: the defaults) are saved.
  EXPECT_EQ(FileLevel("Input Gain"), 0);
  EXPECT_EQ(LogCount("method 1 called"), 0);
  EXPECT_EQ(LogCount("connection opened"), 0);
}

TEST_F(PaneTest, TimersRunFromMainViewDidLoadUntilDestruction) {
  OpenPane();
  NSTimer* status = Inspect::StatusTimer(Pane());
  NSTimer* levels = Inspect::LevelTimer(Pane());
  ASSERT_NE(status, nullptr);
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ(status->timeInterval(), 5.0);
  EXPECT_EQ(levels->timeInterval(), 0.1);
  EXPECT_TRUE(status->repeats() && levels->repeats());
  // Deselecting doesn't stop them.
  Pane().willUnselect();
  Pane().didUnselect();
  WaitForLevelTicks(2);
  std::shared_ptr<NSTimer> kept = levels->retained<NSTimer>();
  ClosePane();
  EXPECT_FALSE(kept->isValid());
}
