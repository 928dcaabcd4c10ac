/*
 * Walks the view tree from the root down, each view before its subviews, replacing the strings of
 * text fields in place.
 */
#include "LayoutLocalization.h"

#include "CorvaneNSWebLink.h"

void LocalizeLayoutTexts(NSView* root, const NSBundle& bundle) {
  if (root == nullptr) return;
  if (auto* field = dynamic_cast<NSTextField*>(root)) {
    const NSString text = field->stringValue();
    if (text.length() > 0) {
      // The text is also the fallback, so a missing key compares equal below.
      const NSString localized = bundle.localizedStringForKey(text, text, nullptr);
      if (localized != text) {
        field->setStringValue(localized);
        if (auto* link = dynamic_cast<CorvaneNSWebLink*>(field)) link->finishInitialization();
      }
    }
  }
  for (const std::shared_ptr<NSView>& subview : root->subviews()) LocalizeLayoutTexts(subview.get(), bundle);
}
