#include "CorvaneUsbOrletSlider.h"

NS_REGISTER_CLASS(CorvaneUsbOrletSlider);

void CorvaneUsbOrletSlider::mouseDown(NSEvent* event) {
  if (event != nullptr && (event->modifierFlags() & NSCommandKeyMask) != 0) {
    // The click takes the level back to 0 without dragging; the slider's
    // action carries it to the model, the device and the file.
    setFloatValue(0.0f);
    sendAction(action(), target());
    return;
  }
  NSSlider::mouseDown(event);
}
