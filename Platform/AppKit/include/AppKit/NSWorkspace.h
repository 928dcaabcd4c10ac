// AppKit stand-in: the workspace. openURL goes through Qt's desktop
// services, so the user's browser (xdg-open) opens web addresses.
#pragma once

#include <Foundation/Foundation.h>

class NSWorkspace : public NSObject {
 public:
  static NSWorkspace* sharedWorkspace();
  bool openURL(const NSURL& url);
};
