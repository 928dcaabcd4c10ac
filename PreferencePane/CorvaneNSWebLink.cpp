#include "CorvaneNSWebLink.h"

#include "NSColor+CorvaneNSWebLinkColors.h"

NS_REGISTER_CLASS(CorvaneNSWebLink);

CorvaneNSWebLink::CorvaneNSWebLink(NSRect frame) : NSTextField(frame) { finishInitialization(); }

void CorvaneNSWebLink::initWithCoder(NSCoder& coder) {
  NSTextField::initWithCoder(coder);
  finishInitialization();
}

void CorvaneNSWebLink::finishInitialization() {
  setAttributedStringValue(hyperlink());
  setRefusesFirstResponder(false);
  setAccessibilityRole(NSAccessibilityLinkRole);
  beenClicked = false;
  beingClicked = false;
  updateLinkColor();
}

NSAttributedString CorvaneNSWebLink::hyperlink() const {
  const NSString address = toolTip();
  // A nil value leaves its key out: a field without a tool tip is underlined only.
  return NSAttributedString(
      stringValue(), NSDictionary{{NSUnderlineStyleAttributeName, NSNumber::numberWithInt(NSUnderlineStyleSingle)},
                                  {NSLinkAttributeName, address.length() > 0 ? address : NSString()}});
}

void CorvaneNSWebLink::updateLinkColor() {
  if (beingClicked) {
    setTextColor(CorvaneNSWebLinkColors::colorTracking());
  } else if (beenClicked) {
    setTextColor(CorvaneNSWebLinkColors::colorVisited());
  } else {
    setTextColor(CorvaneNSWebLinkColors::colorNormal());
  }
}

void CorvaneNSWebLink::mouseDown(NSEvent* /*event*/) {
  setTextColor(CorvaneNSWebLinkColors::colorTracking());
  beingClicked = false;
  bool inside = true;
  bool released = false;
  // Follow the drag until the button comes up. A window that closes (or an
  // application that ends) mid-click gives no event: that is no click.
  NSWindow* owner = window();
  while (owner != nullptr) {
    std::shared_ptr<NSEvent> next = owner->nextEventMatchingMask(NSLeftMouseUpMask | NSLeftMouseDraggedMask);
    if (!next) break;
    inside = NSPointInRect(convertPoint(next->locationInWindow(), nullptr), bounds());
    beingClicked = inside;
    if (next->type() == NSLeftMouseUp) {
      released = true;
      break;
    }
    updateLinkColor();
  }
  beingClicked = false;
  if (released && inside) followLink();
  updateLinkColor();
}

void CorvaneNSWebLink::performClick(id /*sender*/) {
  followLink();
  updateLinkColor();
}

void CorvaneNSWebLink::followLink() {
  // The address is opened before the action goes out, so that the target
  // can tell the user when no browser took it; a link only counts as
  // visited once its page was opened.
  openedAddress = true;
  if (const NSString address = toolTip(); address.length() > 0) {
    std::shared_ptr<NSURL> url = NSURL::URLWithString(address);
    openedAddress = url && NSWorkspace::sharedWorkspace()->openURL(*url);
  }
  if (openedAddress) beenClicked = true;
  sendAction(action(), target());
}
