// The level sliders: what they show, what a slider sends and saves, and the
// level tick that carries changes made at the device into slider, model and
// file.
#include "PaneFixture.h"

#include "CFPreferences_SharedAppValue.h"

#include <QtCore/QPoint>
#include <QtTest/QTest>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <string>

namespace {

void MoveSlider(NSSlider* slider, float value) {
  slider->setFloatValue(value);
  slider->sendAction(slider->action(), slider->target());
}

}  // namespace

TEST_F(PaneTest, SlidersShowTheDevicesLevelsAtOnce) {
  InstallDriver();
  const uint32_t id = fSim.Plug();
  fSim.Command({"set-level", std::to_string(id), "1", "8"});
  fSim.Command({"set-level", std::to_string(id), "0", "24"});
  // The connection that mainViewDidLoad makes fills sliders and versions
  // before any timer has fired.
  OpenPane();
  EXPECT_EQ(Inspect::LevelTimer(Pane())->fireCount(), 0u);
  EXPECT_EQ(Inspect::OutputVolume(Pane())->floatValue(), 0.5f);
  EXPECT_EQ(Inspect::MonitorMix(Pane())->floatValue(), -41.0f);  // the default -656
  EXPECT_EQ(Inspect::InputGain(Pane())->intValue(), 24);
  EXPECT_EQ(Inspect::DriverVersion(Pane())->stringValue().UTF8String(), "2.1.0");
  EXPECT_EQ(Inspect::FirmwareVersion(Pane())->stringValue().UTF8String(), "1.12");
  // Each readout shows its level in the pane's units, and so does the
  // slider's value for a screen reader.
  const struct {
    NSTextField* readout;
    NSSlider* slider;
    const char* text;
  } kReadouts[] = {
      {Inspect::InputGainReadout(Pane()), Inspect::InputGain(Pane()), "24"},
      {Inspect::OutputVolumeReadout(Pane()), Inspect::OutputVolume(Pane()), "+0.5 dB"},
      {Inspect::MonitorMixReadout(Pane()), Inspect::MonitorMix(Pane()), "\u221241.0 dB"},
  };
  for (const auto& r : kReadouts) {
    SCOPED_TRACE(r.text);
    ASSERT_NE(r.readout, nullptr);
    EXPECT_EQ(r.readout->stringValue().UTF8String(), r.text);
    EXPECT_EQ(r.slider->accessibilityValueDescription().UTF8String(), r.text);
  }
}

TEST_F(PaneTest, WithoutADeviceTheSlidersShowTheFile) {
  // Levels a pane saved earlier; no device is attached.
  const SInt32 saved = -480;
  CFOwned<CFNumberRef> level = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &saved);
  for (CFStringRef key : {CFSTR("Input Gain"), CFSTR("Output Volume"), CFSTR("Monitor Mix")})
    ASSERT_TRUE(CFPreferences_SetSharedAppValue(key, level, CFSTR("com.corvane.usb.orlet.driver")));
  OpenPane();
  EXPECT_EQ(Inspect::OutputVolume(Pane())->floatValue(), -30.0f);
  EXPECT_EQ(Inspect::MonitorMix(Pane())->floatValue(), -30.0f);
  EXPECT_EQ(Inspect::InputGain(Pane())->intValue(), 0);  // -480 is below its range
  EXPECT_EQ(Inspect::Model(Pane()).GetVolume(0), -480);
}

TEST_F(PaneTest, SliderValuesBecomeLevelsByTruncation) {
  InstallDriver();
  const uint32_t id = fSim.Plug();
  OpenPane();
  const struct {
    const char* name;
    NSSlider* (*slider)(const CorvaneUsbOrletPreferencePane&);
    float value;
    int index;
    const char* key;
    int level;
  } kCases[] = {
      {"output -10.03", &Inspect::OutputVolume, -10.03f, 1, "Output Volume", -160},  // -160.48, not -161
      {"output 0.5", &Inspect::OutputVolume, 0.5f, 1, "Output Volume", 8},
      {"monitor -41", &Inspect::MonitorMix, -41.0f, 2, "Monitor Mix", -656},
      {"monitor -0.99", &Inspect::MonitorMix, -0.99f, 2, "Monitor Mix", -15},
      {"input 12.9", &Inspect::InputGain, 12.9f, 0, "Input Gain", 12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    MoveSlider(c.slider(Pane()), c.value);
    EXPECT_EQ(Inspect::Model(Pane()).GetVolume(c.index), c.level);
    EXPECT_EQ(DeviceLevels(id)[c.index], c.level);
    EXPECT_EQ(FileLevel(c.key), c.level);
  }
}

TEST_F(PaneTest, LevelChangedAtTheDeviceArrivesWithinOneTick) {
  InstallDriver();
  const uint32_t id = fSim.Plug();
  OpenPane();
  WaitForLevelTicks(1);

  const struct {
    const char* index;
    const char* level;
    NSSlider* (*slider)(const CorvaneUsbOrletPreferencePane&);
    NSTextField* (*readout)(const CorvaneUsbOrletPreferencePane&);
    float shown;
    const char* text;
    const char* key;
  } kCases[] = {
      {"1", "-200", &Inspect::OutputVolume, &Inspect::OutputVolumeReadout, -12.5f, "\u221212.5 dB", "Output Volume"},
      {"2", "-1", &Inspect::MonitorMix, &Inspect::MonitorMixReadout, -0.0625f, "\u22120.1 dB", "Monitor Mix"},
      {"0", "33", &Inspect::InputGain, &Inspect::InputGainReadout, 33.0f, "33", "Input Gain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    const std::uint64_t before = Inspect::LevelTimer(Pane())->fireCount();
    fSim.Command({"set-level", std::to_string(id), c.index, c.level});
    NSSlider* slider = c.slider(Pane());
    ASSERT_TRUE(WaitUntil([&] { return slider->floatValue() == c.shown; }));
    EXPECT_LE(Inspect::LevelTimer(Pane())->fireCount(), before + 1);
    EXPECT_EQ(Inspect::Model(Pane()).GetVolume(std::stoi(c.index)), std::stoi(c.level));
    EXPECT_EQ(FileLevel(c.key), std::stoi(c.level));
    EXPECT_EQ(c.readout(Pane())->stringValue().UTF8String(), c.text);
  }

  // Values equal to the model's: nothing is written to the device or the file.
  const int writes = LogCount("level 1 set to") + LogCount("level 2 set to") + LogCount("level 0 set to");
  const std::string file = FileBytes();
  WaitForLevelTicks(3);
  EXPECT_EQ(LogCount("level 1 set to") + LogCount("level 2 set to") + LogCount("level 0 set to"), writes);
  EXPECT_EQ(FileBytes(), file);
}

TEST_F(PaneTest, LevelsBeyondTheSliderRange) {
  InstallDriver();
  const uint32_t id = fSim.Plug();
  OpenPane();
  NSSlider* output = Inspect::OutputVolume(Pane());

  // Output volume 400 (25.0) is beyond the maximum 10.0: the slider shows
  // its maximum, and 10.0 x 16 goes to the model, the device and the file.
  fSim.Command({"set-level", std::to_string(id), "1", "400"});
  ASSERT_TRUE(WaitUntil([&] { return DeviceLevels(id)[1] == 160; }));
  EXPECT_EQ(output->floatValue(), 10.0f);
  EXPECT_EQ(Inspect::Model(Pane()).GetVolume(1), 160);
  EXPECT_EQ(FileLevel("Output Volume"), 160);
  EXPECT_EQ(Inspect::OutputVolumeReadout(Pane())->stringValue().UTF8String(), "+10.0 dB");

  // Input gain 150 is beyond its maximum 100: the slider shows 100, the
  // device's 150 is kept in the model and the file and sent back as it is.
  fSim.Command({"set-level", std::to_string(id), "0", "150"});
  ASSERT_TRUE(WaitUntil([&] { return FileLevel("Input Gain") == 150; }));
  EXPECT_EQ(Inspect::InputGain(Pane())->intValue(), 100);
  EXPECT_EQ(Inspect::Model(Pane()).GetVolume(0), 150);
  EXPECT_EQ(DeviceLevels(id)[0], 150);
  // The readout and the screen reader say what the device holds, not where
  // the slider stopped.
  EXPECT_EQ(Inspect::InputGainReadout(Pane())->stringValue().UTF8String(), "150");
  EXPECT_EQ(Inspect::InputGain(Pane())->accessibilityValueDescription().UTF8String(), "150");
}

TEST_F(PaneTest, CtrlClickSendsZeroAndAPlainClickDrags) {
  InstallDriver();
  const uint32_t id = fSim.Plug();
  fSim.Command({"set-level", std::to_string(id), "1", "-320"});
  fSim.Command({"set-level", std::to_string(id), "2", "-320"});
  OpenPane();
  NSSlider* output = Inspect::OutputVolume(Pane());
  ASSERT_EQ(output->floatValue(), -20.0f);
  QWidget* widget = Widget(output);

  // Ctrl is the platform's Command key here.
  QTest::mouseClick(widget, Qt::LeftButton, Qt::ControlModifier, QPoint(widget->width() / 4, widget->height() / 2));
  EXPECT_EQ(output->floatValue(), 0.0f);
  EXPECT_EQ(Inspect::Model(Pane()).GetVolume(1), 0);
  EXPECT_EQ(DeviceLevels(id)[1], 0);
  EXPECT_EQ(FileLevel("Output Volume"), 0);

  // The monitor-mix slider is of the same class: 0, not its default.
  QWidget* monitor = Widget(Inspect::MonitorMix(Pane()));
  QTest::mouseClick(monitor, Qt::LeftButton, Qt::ControlModifier, QPoint(monitor->width() / 4, monitor->height() / 2));
  EXPECT_EQ(DeviceLevels(id)[2], 0);
  EXPECT_EQ(FileLevel("Monitor Mix"), 0);

  // Without Ctrl the handle is dragged: from its place to the far right.
  auto* slider = static_cast<QSlider*>(widget);
  const int handleX = static_cast<int>(
      static_cast<double>(slider->value() - slider->minimum()) / (slider->maximum() - slider->minimum()) *
      (widget->width() - 1));
  const QPoint handle(std::clamp(handleX, 4, widget->width() - 5), widget->height() / 2);
  QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, handle);
  QTest::mouseMove(widget, QPoint(widget->width() - 1, widget->height() / 2));
  // While the button is still down, the readout already shows where it is.
  EXPECT_EQ(Inspect::OutputVolumeReadout(Pane())->stringValue().UTF8String(), "+10.0 dB");
  QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(widget->width() - 1, widget->height() / 2));
  EXPECT_EQ(output->floatValue(), 10.0f);
  EXPECT_EQ(DeviceLevels(id)[1], 160);
  EXPECT_EQ(FileLevel("Output Volume"), 160);
}

TEST_F(PaneTest, WithoutTheDriverAMovedSliderIsStillSaved) {
  OpenPane();
  // Disabled sliders don't take clicks, but an action that arrives anyway
  // (a script, an accessibility client) changes the model and the file.
  MoveSlider(Inspect::OutputVolume(Pane()), -6.0f);
  EXPECT_EQ(Inspect::Model(Pane()).GetVolume(1), -96);
  EXPECT_EQ(FileLevel("Output Volume"), -96);
}
