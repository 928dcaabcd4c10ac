// Keyboard and screen readers, in process: what Qt's accessibility
// interfaces tell a screen reader about each control, Tab reaching every
// slider, and arrow and Page keys moving one and sending its action.
#include "PaneFixture.h"

#include "PaneHost.h"

#include <QtGui/QAccessible>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Name(QWidget* widget) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
  return accessible != nullptr ? accessible->text(QAccessible::Name).toStdString() : std::string();
}

}  // namespace

TEST_F(PaneTest, EveryControlHasAnAccessibleNameAndValue) {
  InstallDriver();
  fSim.Plug();
  OpenPane();
  QWidget* window = Host().window()->qtWidget();
  const struct {
    const char* object;
    const char* name;
  } kControls[] = {
      {"mInputGainSlider", "Input Gain"},
      {"mOutputVolumeSlider", "Output Volume"},
      {"mMonitorMixSlider", "Monitor Mix"},
      {"mStatusLegend", "The Orlet is connected."},
      {"mDriverVersion", "2.1.0"},
      {"mFirmwareVersion", "1.12"},
      {"makerLink", "Corvane on the web"},
      {"supportLink", "Orlet support"},
  };
  for (const auto& c : kControls) {
    SCOPED_TRACE(c.object);
    QWidget* widget = window->findChild<QWidget*>(c.object);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(Name(widget), c.name);
  }
  // A screen reader hears each slider's value and range in the pane's units
  // (the device's defaults: input gain 0, output volume 0, monitor mix -656 / 16),
  // and its value as the readout beside it shows it.
  const struct {
    const char* object;
    double value, minimum, maximum;
    const char* text;
  } kSliders[] = {
      {"mInputGainSlider", 0, 0, 100, "0"},
      {"mOutputVolumeSlider", 0, -70, 10, "0.0 dB"},
      {"mMonitorMixSlider", -41, -70, 10, "\u221241.0 dB"},
  };
  for (const auto& s : kSliders) {
    SCOPED_TRACE(s.object);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window->findChild<QWidget*>(s.object));
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Slider);
    ASSERT_NE(accessible->valueInterface(), nullptr);
    EXPECT_DOUBLE_EQ(accessible->valueInterface()->currentValue().toDouble(), s.value);
    EXPECT_DOUBLE_EQ(accessible->valueInterface()->minimumValue().toDouble(), s.minimum);
    EXPECT_DOUBLE_EQ(accessible->valueInterface()->maximumValue().toDouble(), s.maximum);
    EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), s.text);
    // AT-SPI passes on only the number as the value: the text goes as the description.
    EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), s.text);
    EXPECT_FALSE(accessible->state().disabled);
  }
  // The about document is named by its heading.
  EXPECT_EQ(Name(window->findChild<QWidget*>("mWebText")), "About the Orlet");
}

TEST_F(PaneTest, TabReachesEverySliderAndKeysMoveThem) {
  InstallDriver();
  const uint32_t id = fSim.Plug();
  OpenPane();
  QWidget* window = Host().window()->qtWidget();
  QApplication::setActiveWindow(window);
  window->findChild<QWidget*>("mTabView")->setFocus(Qt::TabFocusReason);

  std::vector<std::string> reached;
  for (int k = 0; k < 8; ++k) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    reached.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  const std::vector<std::string> sliders = {"mInputGainSlider", "mOutputVolumeSlider", "mMonitorMixSlider"};
  auto first = std::find(reached.begin(), reached.end(), sliders[0]);
  std::string path;
  for (const std::string& name : reached) path += name + " ";
  ASSERT_NE(first, reached.end()) << "Tab went " << path;
  ASSERT_LE(std::distance(first, reached.end()), 8);
  EXPECT_EQ(std::vector<std::string>(first, first + 3), sliders);

  // Output volume from 0: Right is one step (1.0 = level 16), Page Up ten.
  QWidget* output = window->findChild<QWidget*>("mOutputVolumeSlider");
  output->setFocus(Qt::TabFocusReason);
  QTest::keyClick(output, Qt::Key_Right);
  EXPECT_EQ(DeviceLevels(id)[1], 16);
  EXPECT_EQ(FileLevel("Output Volume"), 16);
  QTest::keyClick(output, Qt::Key_PageDown);
  EXPECT_EQ(DeviceLevels(id)[1], 16 - 160);
  QTest::keyClick(output, Qt::Key_Left);
  EXPECT_EQ(DeviceLevels(id)[1], 16 - 160 - 16);

  // Input gain: one step is 1.
  QWidget* input = window->findChild<QWidget*>("mInputGainSlider");
  input->setFocus(Qt::TabFocusReason);
  QTest::keyClick(input, Qt::Key_Right);
  QTest::keyClick(input, Qt::Key_PageUp);
  EXPECT_EQ(DeviceLevels(id)[0], 11);
  EXPECT_EQ(FileLevel("Input Gain"), 11);
}
