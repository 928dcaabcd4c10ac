// Where pane bundles are looked for, and which one a name means.
#pragma once

#include <string>
#include <vector>

struct PaneLocation {
  std::string name;  // the bundle's folder name without ".prefPane"
  std::string path;
};

// The folders searched, in order: the user's and the local domain's pane
// folders of the Folder Manager (~/.local/share/orlet/PreferencePanes,
// $ORLET_ROOT/usr/lib/orlet/PreferencePanes), then
// <install prefix>/lib/orlet/PreferencePanes when that is another folder.
std::vector<std::string> PaneFolders();
// Every *.prefPane folder in them, in folder order and by name within one;
// a name found twice is listed once, from the first folder.
std::vector<PaneLocation> FindPanes();
// A path (it holds a '/' or names an existing folder) or the name of a found pane.
bool ResolvePane(const std::string& nameOrPath, PaneLocation& out);
