// Reaching a path as root without going through anything another account
// could have changed on the way.
//
// A path is walked one folder at a time from "/", each folder opened with
// openat(O_NOFOLLOW | O_DIRECTORY) on the descriptor of the one above and
// checked on its own descriptor, so that a folder swapped for a symbolic
// link, or for a folder of another account, between a check and its use is
// refused instead of followed. The file at the end is then opened or
// removed by name inside the last folder's descriptor.
#pragma once

#include <Base/UniqueFD.h>

#include <string>
#include <string_view>

// How strictly the folders on the way are checked.
enum class FolderTrust {
  // Owned by root (or by the account that runs the walk): nobody else can
  // rename or replace what lies inside.
  kOwner,
  // Owned so, and writable by nobody else either: the folder's entries
  // cannot be swapped. A folder with the sticky bit that root owns (/tmp)
  // passes, since nobody can rename or remove what another account put in it.
  kOwnerAndNotWritableByOthers,
};

// Where a walk ended.
struct WalkResult {
  base::UniqueFD parent;  // the last folder, open, when the walk succeeded
  std::string leaf;       // the name of the final component inside it
  bool missing = false;   // a folder on the way does not exist
  std::string problem;    // why a folder was refused: "the folder F above it ..."
};

// True for an absolute path without empty, "." or ".." parts, other than "/".
bool IsPlainAbsolutePath(std::string_view path);

// Walks from "/" through root (absolute, "" for "/") and then through the
// folders of path (plain, absolute, taken below root) to the folder that
// holds path's last component. rootTrust applies to "/" and root's own
// folders, trust to those below root. Folder names in problems are given
// below root, as the caller lists them.
WalkResult WalkToParent(const std::string& root, const std::string& path, FolderTrust rootTrust, FolderTrust trust);

// Whether an object with this owner and mode passes trust (exposed for the
// walker's file checks and for tests).
bool PassesTrust(unsigned ownerUid, unsigned mode, FolderTrust trust);
