// The settings pane, unchanged, on orlethost: a level turned at the card
// reaches the pane's slider (offscreen) and the shared file.
#include "HostBed.h"
#include "PaneFixture.h"

#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

TEST_F(PaneTest, OnOrlethostTheSliderFollowsALevelTurnedAtTheCard) {
  InstallDriver();
  // The bed's kernel: ORLET_KERNEL_SOCKET names it, over the fixture's orletsim.
  HostBed bed;
  bed.AddDevice();
  bed.SetControls({120, 266, 116});  // +30 dB, -3.5 dB, -41 dB
  bed.StartKernel();
  OpenPane();
  ASSERT_TRUE(WaitUntil([&] { return Inspect::Connected(Pane()); })) << bed.KernelLog();
  ASSERT_TRUE(WaitUntil([&] { return Inspect::OutputVolume(Pane())->floatValue() == -3.5f; })) << bed.KernelLog();
  EXPECT_EQ(Inspect::MonitorMix(Pane())->floatValue(), -41.0f);
  EXPECT_EQ(Inspect::InputGain(Pane())->floatValue(), 30.0f);

  bed.SetControls({120, 266, 200});  // the monitor mix turned to -20 dB at the device
  ASSERT_TRUE(WaitUntil([&] { return Inspect::MonitorMix(Pane())->floatValue() == -20.0f; })) << bed.KernelLog();
  EXPECT_EQ(FileLevel("Monitor Mix"), -320);
  ClosePane();
}

// Under umockdev's preload (see main.cpp), as one Qt application, offscreen.
int main(int argc, char** argv) {
  RunUnderUmockdev(argc, argv);
  setenv("LANGUAGE", "en", 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  NSApplication::sharedApplication();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
