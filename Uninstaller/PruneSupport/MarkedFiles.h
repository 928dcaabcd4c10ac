// Finding and removing the configuration files that the Orlet support
// software placed, for the pruning tools PruneMIDI and PruneLoginItem.
//
// A file is ours when both hold:
//   - its name has the shape the tool looks for (NameRule), and
//   - one of its lines is the marker: after leading blanks and a comment
//     leader ("#", ";" or "--"), the word X-Corvane-Orlet-Component followed
//     by "=" or ":" (for example "X-Corvane-Orlet-Component=login-item" in a
//     desktop entry, "# X-Corvane-Orlet-Component: midi" in a snippet).
// Only regular files are considered; links and folders with our names are
// left alone, and so are files with our names but without the marker.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct NameRule {
  std::string_view startsWith;             // the name begins with this (may be empty)
  std::string_view contains;               // and holds this after it (may be empty)
  std::vector<std::string_view> suffixes;  // and ends with one of these, after more text
};

bool NameMatches(const NameRule& rule, std::string_view name);
// Whether the text holds the marker line.
bool TextHasMarker(std::string_view text);

struct PruneTally {
  int removed = 0;
  int failed = 0;
};

// Removes our files from one folder and prints a plain line for each file
// removed, left in place or not removable; `what` names the kind of file
// for those lines ("login item"). A missing folder is not an error.
void PruneMarkedFiles(const std::string& folder, const NameRule& rule, const char* what, std::FILE* out,
                      PruneTally* tally);

// The file-system root of the system folders: ORLET_ROOT (tests stage a
// system there), "" for /. False with the reason, to be printed after the
// program's name, when ORLET_ROOT is relative or not a folder.
bool SystemRoot(std::string* root, std::string* error);
// The user's configuration folder: XDG_CONFIG_HOME when absolute, else
// <home>/.config; empty when no home is known.
std::string UserConfigHome();
