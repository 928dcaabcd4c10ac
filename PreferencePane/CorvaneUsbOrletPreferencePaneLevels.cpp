// The level controls: three sliders over the settings model's levels, their
// actions, and the 0.1-second level tick that carries changes made at the
// device into sliders, model and file.
//
// Output volume and monitor mix show the level / 16 (level * 0.0625 in
// single precision) and take back the slider's value * 16 truncated toward
// zero; input gain shows the level itself and takes back the slider's value
// truncated toward zero. Truncation, not rounding: -10.03 * 16 = -160.48
// gives -160.
//
// Beside each slider a readout shows the model's level in the pane's units,
// and the slider carries the same text for screen readers. The readout
// follows the model, not the slider's position: input gain from the device
// may lie beyond its slider's range (the slider stays at its end, the
// readout says what the device holds).
#include "CorvaneUsbOrletPreferencePane.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace {

constexpr SInt32 kInputGainIndex = 0;
constexpr SInt32 kOutputVolumeIndex = 1;
constexpr SInt32 kMonitorMixIndex = 2;

// The slider's value in level units, truncated toward zero.
SInt32 LevelFromScaledSlider(const NSControl& slider) { return static_cast<SInt32>(slider.floatValue() * 16.0); }

// A typographic minus, which screen readers read as "minus" and which lines
// up with the plus.
constexpr const char* kMinus = "\u2212";

// A number with a fixed number of decimals and a point, whatever the C
// library's locale; the sign as a person writes a level: minus, plus, or
// none for zero.
std::string SignedNumber(double value, int decimals) {
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, std::abs(value), std::chars_format::fixed, decimals);
  std::string text(digits, result.ptr);
  if (text.find_first_not_of("0.") == std::string::npos) return text;  // rounds to zero: no sign
  return (value < 0 ? kMinus : "+") + text;
}

}  // namespace

NSString CorvaneUsbOrletPreferencePane::LevelReadoutText(SInt32 index, SInt32 level) const {
  if (index == kInputGainIndex) {
    const std::string number = SignedNumber(level, 0);
    return NSString(number[0] == '+' ? number.substr(1) : number);
  }
  const std::string decibels = SignedNumber(static_cast<double>(level) * 0.0625, 1);
  return CreateStringByFormat(fBundle->localizedStringForKey("DecibelReadout", "%@ dB", nullptr),
                              NSString(decibels).CFString());
}

void CorvaneUsbOrletPreferencePane::UpdateLevelReadout(SInt32 index) {
  NSSlider* slider = index == kInputGainIndex      ? mInputGainSlider
                     : index == kOutputVolumeIndex ? mOutputVolumeSlider
                                                   : mMonitorMixSlider;
  NSTextField* readout = index == kInputGainIndex      ? mInputGainReadout
                         : index == kOutputVolumeIndex ? mOutputVolumeReadout
                                                       : mMonitorMixReadout;
  const NSString text = LevelReadoutText(index, fPreferences->GetVolume(index));
  if (readout != nullptr) readout->setStringValue(text);
  if (slider != nullptr) slider->setAccessibilityValueDescription(text);
}

void CorvaneUsbOrletPreferencePane::SetControlsInitialSelectionStates() {
  SetSliderValue(mOutputVolumeSlider, fPreferences->GetVolume(kOutputVolumeIndex));
  SetSliderValue(mMonitorMixSlider, fPreferences->GetVolume(kMonitorMixIndex));
  if (mInputGainSlider != nullptr) mInputGainSlider->setIntValue(fPreferences->GetVolume(kInputGainIndex));
  for (SInt32 index : {kInputGainIndex, kOutputVolumeIndex, kMonitorMixIndex}) UpdateLevelReadout(index);
}

void CorvaneUsbOrletPreferencePane::SetSliderValue(NSSlider* slider, SInt32 level) {
  if (slider == nullptr) return;
  slider->setFloatValue(static_cast<float>(level) * 0.0625f);
}

void CorvaneUsbOrletPreferencePane::SliderChanged(NSSlider* slider, SInt32 index) {
  if (slider == nullptr) return;
  fPreferences->SetVolume(*fUserClient, index, LevelFromScaledSlider(*slider));
  UpdateLevelReadout(index);
  fPreferences->SavePreferences();
}

void CorvaneUsbOrletPreferencePane::onOutputVolumeSlider(NSControl* sender) {
  SliderChanged(dynamic_cast<NSSlider*>(sender), kOutputVolumeIndex);
}

void CorvaneUsbOrletPreferencePane::onMonitorMixSlider(NSControl* sender) {
  SliderChanged(dynamic_cast<NSSlider*>(sender), kMonitorMixIndex);
}

void CorvaneUsbOrletPreferencePane::onInputGainSlider(NSControl* sender) {
  if (sender == nullptr) return;
  fPreferences->SetVolume(*fUserClient, kInputGainIndex, static_cast<SInt32>(sender->floatValue()));
  UpdateLevelReadout(kInputGainIndex);
  fPreferences->SavePreferences();
}

void CorvaneUsbOrletPreferencePane::TimerUpdateControls() {
  TimerUpdateVolumeControl(kCorvanePropertyOutputVolume, kOutputVolumeIndex, mOutputVolumeSlider);
  TimerUpdateVolumeControl(kCorvanePropertyMonitorMix, kMonitorMixIndex, mMonitorMixSlider);

  // Input gain is written back as the driver gave it: its slider's range
  // does not clamp the level that goes into the model and the file.
  UInt32 value = 0;
  const SInt32 current = fPreferences->GetVolume(kInputGainIndex);
  if (fPreferences->GetProperty(*fUserClient, kCorvanePropertyInputGain, &value) &&
      static_cast<SInt32>(value) != current) {
    if (mInputGainSlider != nullptr) mInputGainSlider->setIntValue(static_cast<SInt32>(value));
    fPreferences->SetVolume(*fUserClient, kInputGainIndex, static_cast<SInt32>(value));
    UpdateLevelReadout(kInputGainIndex);
    fPreferences->SavePreferences();
  }
}

void CorvaneUsbOrletPreferencePane::TimerUpdateVolumeControl(UInt16 property, UInt16 index, NSSlider* slider) {
  UInt32 value = 0;
  const SInt32 current = fPreferences->GetVolume(index);
  if (!fPreferences->GetProperty(*fUserClient, property, &value)) return;
  if (static_cast<SInt32>(value) == current) return;
  if (slider == nullptr) return;
  slider->setFloatValue(static_cast<float>(static_cast<SInt32>(value)) * 0.0625f);
  // Read back from the slider: a level beyond its range comes back clamped,
  // and the clamped level is what the model, the device and the file get.
  SliderChanged(slider, index);
}

void CorvaneUsbOrletPreferencePane::enableControls() {
  for (NSSlider* slider : {mInputGainSlider, mMonitorMixSlider, mOutputVolumeSlider})
    if (slider != nullptr) slider->setEnabled(true);
}

void CorvaneUsbOrletPreferencePane::disableControls() {
  for (NSSlider* slider : {mInputGainSlider, mMonitorMixSlider, mOutputVolumeSlider})
    if (slider != nullptr) slider->setEnabled(false);
}
