/*
 * Deletes the configuration files in a folder that fit a name rule, are regular files and carry
 * the marker line. PruneMarkedFiles first collects the matching names, then checks, reads and
 * unlinks each one relative to a single open folder descriptor, so renaming the folder midway does
 * not redirect the work. Results are added to the caller's tally, which lets several folders share
 * one. SystemRoot and UserConfigHome supply the start of the folder paths.
 */
#include "MarkedFiles.h"

#include <Base/FileIO.h>
#include <Base/OrletRoot.h>
#include <Base/UniqueDIR.h>
#include <Base/UniqueFD.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::string_view kMarkerWord = "X-Corvane-Orlet-Component";
// A marker sits near the top of a small configuration file; nothing larger
// than this is read.
constexpr size_t kMostBytesRead = 64 * 1024;

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Accepts at most one comment leader, with blanks before and after it. "#
// X-Corvane-Orlet-Component: midi" loses "#", the blank and the word, and the ":" left in front
// makes it a marker. A longer word such as "X-Corvane-Orlet-Components=" leaves "s" in front and
// fails.
bool LineIsMarker(std::string_view line) {
  auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (line.starts_with("--")) {
    line.remove_prefix(2);
  } else if (line.starts_with("#") || line.starts_with(";")) {
    line.remove_prefix(1);
  }
  skipBlanks();
  if (!line.starts_with(kMarkerWord)) return false;
  line.remove_prefix(kMarkerWord.size());
  skipBlanks();
  return !line.empty() && (line.front() == '=' || line.front() == ':');
}

// Up to kMostBytesRead bytes of a regular file opened below the folder,
// never through a link.
bool ReadSmallFile(int folderFd, const char* name, std::string* text) {
  // O_NONBLOCK keeps the open from hanging if the name has become a FIFO since it was examined.
  // The type is then checked on the descriptor, so it is that of the file actually read.
  const base::UniqueFD fd(openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat info;
  return fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && base::ReadAtMost(fd.get(), text, kMostBytesRead) == 0;
}

}  // namespace

// The prefix is cut off first, so prefix and suffix cannot overlap, and some text must remain
// between them. For the login item rule "com.corvane.orlet.agent.desktop" leaves "agent" and
// matches, while "com.corvane.orlet.desktop" leaves "desktop", which lacks the dot of ".desktop",
// and fails. An empty `contains` is found in any text.
bool NameMatches(const NameRule& rule, std::string_view name) {
  if (!name.starts_with(rule.startsWith)) return false;
  name.remove_prefix(rule.startsWith.size());
  for (std::string_view suffix : rule.suffixes) {
    if (!EndsWith(name, suffix) || name.size() == suffix.size()) continue;
    if (name.substr(0, name.size() - suffix.size()).find(rule.contains) != std::string_view::npos) return true;
  }
  return false;
}

bool TextHasMarker(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (LineIsMarker(line)) return true;
    // The last line may lack a newline; it has been tested by now, so the search ends here.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

void PruneMarkedFiles(const std::string& folder, const NameRule& rule, const char* what, std::FILE* out,
                      PruneTally* tally) {
  const base::UniqueFD folderFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd) {
    // A path that does not exist or is not a folder holds nothing to prune, so it is neither
    // reported nor counted as a failure.
    if (errno != ENOENT && errno != ENOTDIR) {
      std::fprintf(out, "Could not look for %ss in %s: %s.\n", what, folder.c_str(), std::strerror(errno));
      ++tally->failed;
    }
    return;
  }
  // The listing reads through a copy of the descriptor, which it owns and
  // closes; the folder's own descriptor serves the removals below.
  base::UniqueFD listingFd(dup(folderFd.get()));
  // If dup failed, fdopendir gets an invalid descriptor and fails too, so the one check below
  // covers both. After success the stream owns the descriptor, and listingFd must let go of it or
  // it would be closed twice.
  base::UniqueDIR listing(fdopendir(listingFd.get()));
  if (!listing) {
    std::fprintf(out, "Could not look for %ss in %s: %s.\n", what, folder.c_str(), std::strerror(errno));
    ++tally->failed;
    return;
  }
  (void)listingFd.Release();
  // Names are gathered before anything is unlinked, because POSIX leaves open how readdir treats
  // entries that are removed during a listing.
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(listing.get())) {
    if (NameMatches(rule, entry->d_name)) names.emplace_back(entry->d_name);
  }
  listing.reset();

  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    struct stat info;
    // A name that can no longer be examined, for instance because it was deleted after the
    // listing, is passed over without a message or a count.
    if (fstatat(folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) {
      std::fprintf(out, "Left %s in place: it is not a plain file, so it was not placed by the Orlet support software.\n",
                   path.c_str());
      continue;
    }
    std::string text;
    if (!ReadSmallFile(folderFd.get(), name.c_str(), &text)) {
      std::fprintf(out, "Could not read %s to see whether it is ours: %s.\n", path.c_str(), std::strerror(errno));
      ++tally->failed;
      continue;
    }
    if (!TextHasMarker(text)) {
      std::fprintf(out, "Left %s in place: it does not carry the Orlet's marker, so it was not placed by the Orlet support software.\n",
                   path.c_str());
      continue;
    }
    // With flags 0 unlinkat does not act as rmdir, and it removes the entry itself, not what a
    // link points to.
    if (unlinkat(folderFd.get(), name.c_str(), 0) != 0) {
      std::fprintf(out, "Could not remove the %s %s: %s.\n", what, path.c_str(), std::strerror(errno));
      ++tally->failed;
      continue;
    }
    std::fprintf(out, "Removed the %s %s.\n", what, path.c_str());
    ++tally->removed;
  }
}

bool SystemRoot(std::string* root, std::string* error) {
  const base::OrletRoot found = base::ReadOrletRoot();
  *root = found.path;
  *error = found.error;
  return found.usable;
}

// A relative or empty XDG_CONFIG_HOME is ignored. HOME is held to the same test, and the account
// database is asked only when it fails; a relative folder from there gives an empty result too.
std::string UserConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const struct passwd* account = getpwuid(getuid());
    home = account != nullptr ? account->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.config";
}
