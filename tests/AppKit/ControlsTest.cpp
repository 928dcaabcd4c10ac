// Sliders, text fields and buttons, driven by Qt's test input events.
#include "TestClasses.h"

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <gtest/gtest.h>

#include <cmath>

// The order of steps matters: the range set first decides which later values are clamped, and
// raising the maximum halfway separates clamping from truncation.
TEST(NSSlider, ValuesAreSinglePrecisionAndClampedToTheRange) {
  NSSlider slider;
  slider.setMinValue(-64);
  slider.setMaxValue(12);
  slider.setFloatValue(-10.03f);
  EXPECT_EQ(slider.floatValue(), -10.03f);
  // -10.03 times 16 is -160.48, so truncation toward zero gives -160; rounding down would give
  // -161.
  EXPECT_EQ(static_cast<int>(slider.floatValue() * 16.0f), -160);  // truncated, not rounded
  // 12.9 lies above the maximum of 12, so the 12.0 comes from clamping, not from dropping the
  // fraction.
  slider.setDoubleValue(12.9);
  EXPECT_EQ(slider.floatValue(), 12.0f);
  slider.setFloatValue(-41.0f);
  EXPECT_EQ(slider.floatValue(), -41.0f);
  slider.setIntValue(500);
  EXPECT_EQ(slider.intValue(), 12);
  slider.setIntValue(-500);
  EXPECT_EQ(slider.floatValue(), -64.0f);
  // With the maximum at 20, 12.9 is kept and only intValue truncates it. The negative value shows
  // the direction: -12.9 gives -12, not -13.
  slider.setMaxValue(20);
  slider.setFloatValue(12.9f);
  EXPECT_EQ(slider.intValue(), 12);
  slider.setFloatValue(-12.9f);
  EXPECT_EQ(slider.intValue(), -12);
  // 0.1 has no exact binary form, so storing it as a float changes it: the double read back is
  // about 0.1000000015, not 0.1.
  slider.setDoubleValue(0.1);
  EXPECT_EQ(slider.doubleValue(), static_cast<double>(0.1f));
}

// The expected numbers live in Controls.ui and must change with it. Exact comparison works because
// values such as 2.5 have exact binary forms.
TEST(NSSlider, LayoutGivesRangeValueAndContinuity) {
  TestOwner owner;
  std::string error;
  auto nib = NSNib::loadNibFile(FIXTURES "/Controls.ui", &owner, &error);
  // ASSERT rather than EXPECT, since the lines below go through the owner's pointers and must not
  // run after a failed load.
  ASSERT_NE(nib, nullptr) << error;
  EXPECT_EQ(owner.mVolume->minValue(), -64);
  EXPECT_EQ(owner.mVolume->maxValue(), 12);
  EXPECT_EQ(owner.mVolume->floatValue(), -10.0f);
  EXPECT_TRUE(owner.mVolume->isContinuous());
  EXPECT_EQ(owner.mGain->minValue(), -2.5);
  EXPECT_EQ(owner.mGain->maxValue(), 2.5);
  EXPECT_FALSE(owner.mGain->isContinuous());
  // Setting the value from code sends nothing.
  owner.mVolume->setFloatValue(3);
  EXPECT_TRUE(owner.volumes.empty());
}

// The value starts at -10 from the layout, so the 0 after the Ctrl-click must come from the
// subclass's handling and not from the starting state.
TEST(NSSlider, CtrlClickArrivesWithTheCommandBitAndASubclassTakesIt) {
  TestOwner owner;
  std::string error;
  auto nib = NSNib::loadNibFile(FIXTURES "/Controls.ui", &owner, &error);
  ASSERT_NE(nib, nullptr) << error;
  nib->rootWindow()->makeKeyAndOrderFront(nullptr);
  QWidget* widget = owner.mVolume->qtWidget();
  QTest::mouseClick(widget, Qt::LeftButton, Qt::ControlModifier, QPoint(20, 12));
  EXPECT_TRUE(owner.mVolume->lastFlags & NSCommandKeyMask);
  // Pins the bit itself, number 20, where the line above would accept whatever value the constant
  // had.
  EXPECT_EQ(owner.mVolume->lastFlags & NSCommandKeyMask, 1UL << 20);
  // Exactly one action is expected, and the check also guards the index on the next line.
  ASSERT_EQ(owner.volumes.size(), 1u);
  EXPECT_EQ(owner.volumes[0], 0.0f);
  EXPECT_EQ(owner.mVolume->floatValue(), 0.0f);

  // A plain click is the slider's own: it moves and sends the action.
  owner.volumes.clear();
  // Two pixels inside the right edge, well past the zero point of the -64 to 12 range. The list
  // was cleared first so that only this click counts; the number of actions is left open, as a
  // continuous slider may send several.
  QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, QPoint(widget->width() - 2, 12));
  EXPECT_FALSE(owner.mVolume->lastFlags & NSCommandKeyMask);
  ASSERT_FALSE(owner.volumes.empty());
  EXPECT_GT(owner.mVolume->floatValue(), 0.0f);
  EXPECT_LE(owner.mVolume->floatValue(), 12.0f);
}

// Repeats the Ctrl-click that sends one action in the test above, so the empty list is due to the
// disabled state.
TEST(NSSlider, DisabledSliderTakesNoClicks) {
  TestOwner owner;
  std::string error;
  auto nib = NSNib::loadNibFile(FIXTURES "/Controls.ui", &owner, &error);
  ASSERT_NE(nib, nullptr) << error;
  nib->rootWindow()->makeKeyAndOrderFront(nullptr);
  owner.mVolume->setEnabled(false);
  EXPECT_FALSE(owner.mVolume->isEnabled());
  QTest::mouseClick(owner.mVolume->qtWidget(), Qt::LeftButton, Qt::ControlModifier, QPoint(20, 12));
  EXPECT_TRUE(owner.volumes.empty());
}

TEST(NSTextField, AttributedValuesColoursAndPlainText) {
  NSTextField field;
  field.setStringValue("<b>not markup</b>");
  auto* label = static_cast<QLabel*>(field.qtWidget());
  // QLabel's default format guesses rich text from tags, which would swallow the <b>; plain text
  // shows the string as it is.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), "<b>not markup</b>");

  NSAttributedString link(NSString("Corvane & co"),
                          NSDictionary({{NSUnderlineStyleAttributeName, NSNumber::numberWithInt(1)},
                                        {NSLinkAttributeName, "https://example.com/"}}));
  // An attributed value turns the label to markup, so the ampersand must be escaped there while
  // stringValue still returns it unescaped.
  field.setAttributedStringValue(link);
  EXPECT_TRUE(field.attributedStringValue().isUnderlined());
  EXPECT_EQ(field.attributedStringValue().link().UTF8String(), "https://example.com/");
  EXPECT_EQ(field.stringValue().UTF8String(), "Corvane & co");
  EXPECT_TRUE(label->text().contains("underline"));
  EXPECT_TRUE(label->text().contains("Corvane &amp; co"));

  auto blue = NSColor::colorWithCalibratedRed(0.1, 0.1, 1.0, 1.0);
  field.setTextColor(blue);
  EXPECT_EQ(field.textColor(), blue);
  const QColor shown = label->palette().color(QPalette::WindowText);
  // QColor keeps components as 16-bit integers, so 0.1 comes back only approximately and needs a
  // tolerance.
  EXPECT_NEAR(shown.redF(), 0.1, 0.01);
  EXPECT_NEAR(shown.blueF(), 1.0, 0.01);
}

TEST(NSButton, TitleAndOnOffMixedStates) {
  TestOwner owner;
  std::string error;
  auto nib = NSNib::loadNibFile(FIXTURES "/Controls.ui", &owner, &error);
  ASSERT_NE(nib, nullptr) << error;
  // Relies on the controller being the first top-level object in the layout.
  auto* controller = dynamic_cast<TestController*>(nib->objects()[0].get());
  NSButton* midi = controller->mMidi;
  EXPECT_EQ(midi->title().UTF8String(), "Remove MIDI devices");
  EXPECT_EQ(midi->state(), NSOffState);
  // Off comes last because the button starts off; this way each step is a real change of state.
  for (NSInteger state : {NSOnState, NSMixedState, NSOffState}) {
    midi->setState(state);
    EXPECT_EQ(midi->state(), state);
  }
  owner.mGo->setTitle("Less Information");
  EXPECT_EQ(owner.mGo->title().UTF8String(), "Less Information");
  // Changing the title must leave the state alone.
  EXPECT_EQ(owner.mGo->state(), NSOffState);
}
