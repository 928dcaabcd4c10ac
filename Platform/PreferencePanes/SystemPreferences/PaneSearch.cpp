/*
 * Turns a pane's name or path into a bundle location by reading the disk. PaneFolders sets the
 * search order, FindPanes walks it, and ResolvePane falls back on FindPanes only when its argument
 * is not a path. Nothing is cached, so each call scans the folders again.
 */
#include "PaneSearch.h"

#include <Carbon/Folders.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

std::vector<std::string> PaneFolders() {
  std::vector<std::string> folders;
  // The Folder Manager's pane folders, made or not: a missing one holds none.
  for (const FSVolumeRefNum domain : {kUserDomain, kLocalDomain}) {
    std::string folder;
    if (FolderLocation(domain, kPreferencePanesFolderType, folder) == noErr) folders.push_back(folder);
  }
  // Where this build installs its panes, when that is not the local folder.
  const std::string installed = std::string(ORLET_INSTALL_PREFIX) + "/lib/orlet/PreferencePanes";
  if (std::find(folders.begin(), folders.end(), installed) == folders.end()) folders.push_back(installed);
  return folders;
}

std::vector<PaneLocation> FindPanes() {
  std::vector<PaneLocation> panes;
  std::set<std::string> seen;
  for (const std::string& folder : PaneFolders()) {
    std::error_code error;
    std::vector<PaneLocation> here;
    // A folder that can't be opened sets `error` and yields an end iterator, so the loop body is
    // skipped.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const fs::path path = entry.path();
      if (path.extension() != ".prefPane" || !entry.is_directory(error)) continue;
      here.push_back(PaneLocation{path.stem().string(), path.string()});
    }
    // Directory order is unspecified; sorting keeps the first pane, which the host opens by
    // default, the same between runs.
    std::sort(here.begin(), here.end(), [](const PaneLocation& a, const PaneLocation& b) { return a.name < b.name; });
    for (PaneLocation& pane : here) {
      if (seen.insert(pane.name).second) panes.push_back(std::move(pane));
    }
  }
  return panes;
}

bool ResolvePane(const std::string& nameOrPath, PaneLocation& out) {
  std::error_code error;
  if (nameOrPath.find('/') != std::string::npos || fs::is_directory(nameOrPath, error)) {
    if (!fs::is_directory(nameOrPath, error)) return false;
    fs::path path = fs::absolute(nameOrPath, error);
    // A trailing slash leaves an empty filename: "/p/Sound.prefPane/" becomes "/p/Sound.prefPane",
    // whose stem is "Sound".
    if (!path.has_filename()) path = path.parent_path();
    out = PaneLocation{path.stem().string(), path.string()};
    return true;
  }
  for (const PaneLocation& pane : FindPanes()) {
    if (pane.name == nameOrPath) {
      out = pane;
      return true;
    }
  }
  return false;
}
