// The level controls: three sliders over the settings model's levels, their
// actions, and the 0.1-second level tick that carries changes made at the
// device into sliders, model and file.
//
// Output volume and monitor mix show the level / 16 (level * 0.0625 in
// single precision) and take back the slider's value * 16 truncated toward
// zero; input gain shows the level itself and takes back the slider's value
// truncated toward zero. Truncation, not rounding: -10.03 * 16 = -160.48
// gives -160.
#include "CorvaneUsbOrletPreferencePane.h"

namespace {

constexpr SInt32 kInputGainIndex = 0;
constexpr SInt32 kOutputVolumeIndex = 1;
constexpr SInt32 kMonitorMixIndex = 2;

// The slider's value in level units, truncated toward zero.
SInt32 LevelFromScaledSlider(const NSControl& slider) { return static_cast<SInt32>(slider.floatValue() * 16.0); }

}  // namespace

void CorvaneUsbOrletPreferencePane::SetControlsInitialSelectionStates() {
  SetSliderValue(mOutputVolumeSlider, fPreferences->GetVolume(kOutputVolumeIndex));
  SetSliderValue(mMonitorMixSlider, fPreferences->GetVolume(kMonitorMixIndex));
  if (mInputGainSlider != nullptr) mInputGainSlider->setIntValue(fPreferences->GetVolume(kInputGainIndex));
}

void CorvaneUsbOrletPreferencePane::SetSliderValue(NSSlider* slider, SInt32 level) {
  if (slider == nullptr) return;
  slider->setFloatValue(static_cast<float>(level) * 0.0625f);
}

void CorvaneUsbOrletPreferencePane::SliderChanged(NSSlider* slider, SInt32 index) {
  if (slider == nullptr) return;
  fPreferences->SetVolume(*fUserClient, index, LevelFromScaledSlider(*slider));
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
