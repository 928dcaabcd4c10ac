/*
 * Looks up a text in the given bundle, leaving value and table empty.
 */
#include "NSBundle+CorvaneUninstaller.h"

namespace CorvaneUninstaller {

NSString localizedStringForKey(const NSBundle& bundle, const NSString& key) {
  return bundle.localizedStringForKey(key, NSString(), NSString());
}

}  // namespace CorvaneUninstaller
