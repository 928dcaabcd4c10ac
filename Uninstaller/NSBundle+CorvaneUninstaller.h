// NSBundle (CorvaneUninstaller): the uninstaller's one way of reading its
// texts. Every text the uninstaller shows is a key of the bundle's default
// strings table; a key the table lacks shows as itself, so a missing
// translation is visible instead of blank.
#pragma once

#include <Foundation/Foundation.h>

namespace CorvaneUninstaller {

// localizedStringForKey: of the category: the default table ("Localizable"),
// no default value.
NSString localizedStringForKey(const NSBundle& bundle, const NSString& key);

}  // namespace CorvaneUninstaller
