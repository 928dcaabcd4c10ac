// Foundation stand-in: the file manager, on POSIX calls.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <optional>
#include <vector>

class NSFileManager : public NSObject {
 public:
  static NSFileManager* defaultManager();

  // True when something exists at the path (symbolic links followed, as on
  // the platform; a dangling link counts as absent).
  bool fileExistsAtPath(const NSString& path) const;
  bool fileExistsAtPath(const NSString& path, bool* isDirectory) const;
  // The names in a folder, without "." and "..", sorted; none when it cannot
  // be listed.
  std::optional<std::vector<NSString>> directoryContentsAtPath(const NSString& path) const;
  // Removes a file, a symbolic link (not what it points to) or a folder with
  // everything in it. `handler` is the platform's progress handler; none is
  // supported other than null. False when something could not be removed.
  bool removeFileAtPath(const NSString& path, id handler) const;
};
