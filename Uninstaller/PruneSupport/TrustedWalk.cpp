/*
 * Opens the folder that holds a path's last component by descending from "/" one descriptor at a
 * time, checking owner and mode at each step. WalkToParent splits root and path into names, opens
 * each folder relative to the one before and stops at the first that is missing or refused. The
 * result then has either missing set, a problem text, or an open parent with the leaf name. The
 * leaf itself is neither opened nor checked, which is left to the caller.
 */
#include "TrustedWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

// Leading, doubled and trailing slashes yield no parts: "/etc//xdg/" gives "etc" and "xdg", and ""
// gives none. Parts named "." or ".." are kept as they are.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '/') {
      ++at;
      continue;
    }
    const size_t end = path.find('/', at);
    parts.emplace_back(path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end;
  }
  return parts;
}

// Why the folder open on fd does not pass trust, or "" when it does.
std::string FolderProblem(int fd, FolderTrust trust) {
  struct stat info;
  if (fstat(fd, &info) != 0) return "cannot be examined";
  if (!S_ISDIR(info.st_mode)) return "is not a folder";
  // PassesTrust would refuse this owner as well; testing it first allows a message that names the
  // user id.
  if (info.st_uid != 0 && info.st_uid != geteuid()) return "belongs to another account (user id " + std::to_string(info.st_uid) + ")";
  if (!PassesTrust(info.st_uid, info.st_mode, trust)) return "may be changed by other accounts";
  return {};
}

}  // namespace

bool IsPlainAbsolutePath(std::string_view path) {
  if (path.size() < 2 || path[0] != '/') return false;
  // The added slash lets the three searches catch a bad last part too: "/a/.." becomes "/a/../"
  // and "/a/" becomes "/a//", both refused, while "/..a" becomes "/..a/" and passes.
  const std::string wrapped = std::string(path) + "/";
  return wrapped.find("//") == std::string::npos && wrapped.find("/./") == std::string::npos &&
         wrapped.find("/../") == std::string::npos;
}

// Needs the full st_mode, type bits included, since the sticky exception holds for folders only.
// Under the stricter level a root-owned folder with mode 1777 passes and one with 0775 fails;
// under kOwner both pass.
bool PassesTrust(unsigned ownerUid, unsigned mode, FolderTrust trust) {
  if (ownerUid != 0 && ownerUid != geteuid()) return false;
  if (trust == FolderTrust::kOwner) return true;
  if ((mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return S_ISDIR(mode) && (mode & S_ISVTX) != 0 && ownerUid == 0;
}

// Expects a plain path, as IsPlainAbsolutePath tests it, because a ".." part would be opened like
// any other name and lead back up.
WalkResult WalkToParent(const std::string& root, const std::string& path, FolderTrust rootTrust, FolderTrust trust) {
  WalkResult result;
  base::UniqueFD folder(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    result.problem = "the folder / cannot be opened";
    return result;
  }
  std::string problem = FolderProblem(folder.get(), rootTrust);
  if (!problem.empty()) {
    result.problem = "the folder / " + problem;
    return result;
  }
  const std::vector<std::string> rootParts = Components(root);
  const std::vector<std::string> pathParts = Components(path);
  if (pathParts.empty()) {
    result.problem = "the path is not below a folder";
    return result;
  }
  std::string shown;  // the folder reached so far, as the caller names it
  // The last part of path is the leaf and is not walked. Root "/srv/t" with path "/etc/xdg/a.conf"
  // gives 2 + 3 - 1 = 4 folders: indexes 0 and 1 are root's, 2 and 3 are "etc" and "xdg".
  const size_t folders = rootParts.size() + pathParts.size() - 1;
  for (size_t i = 0; i < folders; ++i) {
    const bool belowRoot = i >= rootParts.size();
    const std::string& name = belowRoot ? pathParts[i - rootParts.size()] : rootParts[i];
    shown += "/" + name;
    // Cutting by root's length turns "/srv/t/etc" into "/etc"; this relies on root being written
    // without doubled or trailing slashes.
    const std::string label = belowRoot ? shown.substr(root.size()) : shown;
    base::UniqueFD next(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // Saved at once, because the fstatat below can overwrite errno.
      const int error = errno;
      struct stat info;
      // With O_DIRECTORY a link is refused as ENOTDIR, without it as ELOOP.
      const bool isLink = (error == ELOOP || error == ENOTDIR) &&
                          fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
      if (error == ENOENT) {
        result.missing = true;
      } else if (isLink) {
        result.problem = "the folder " + label + " above it is a symbolic link";
      } else if (error == ENOTDIR) {
        result.problem = label + " above it is not a folder";
      } else {
        result.problem = "the folder " + label + " above it cannot be opened";
      }
      return result;
    }
    problem = FolderProblem(next.get(), belowRoot ? trust : rootTrust);
    if (!problem.empty()) {
      result.problem = "the folder " + label + " above it " + problem;
      return result;
    }
    // Moves on only after the new folder has passed its check, so each openat starts from a folder
    // already accepted.
    folder = std::move(next);
  }
  result.parent = std::move(folder);
  result.leaf = pathParts.back();
  return result;
}
