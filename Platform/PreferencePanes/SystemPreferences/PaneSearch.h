// Where pane bundles are looked for, and which one a name means.
#pragma once

#include <string>
#include <vector>

struct PaneLocation {
  std::string name;  // the bundle's folder name without ".prefPane"
  std::string path;
};

// The folders searched, in order: ~/Library/PreferencePanes,
// $ORLET_ROOT/Library/PreferencePanes, <install prefix>/Library/PreferencePanes.
std::vector<std::string> PaneFolders();
// Every *.prefPane folder in them, in folder order and by name within one;
// a name found twice is listed once, from the first folder.
std::vector<PaneLocation> FindPanes();
// A path (it holds a '/' or names an existing folder) or the name of a found pane.
bool ResolvePane(const std::string& nameOrPath, PaneLocation& out);
