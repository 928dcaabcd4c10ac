// RemoveListed: the part of uninstall.ss that must not be fooled by another
// account. It runs as root.
//
//   RemoveListed read MANIFEST   prints the install manifest, read from one
//                                descriptor that was checked: every folder
//                                from / down to it belongs to root and nobody
//                                else may change it, and so does the file.
//                                Status 3 when there is no such file, 1 (with
//                                a line saying why) when it is refused.
//   RemoveListed remove          removes what standard input lists, one
//                                "file PATH" or "folder PATH" a line, in that
//                                order, and prints a line for each; a path is
//                                reached only through folders that belong to
//                                root, never through a symbolic link.
//                                Status 1 when anything could not be removed.
//
// Paths are those of the running system; ORLET_ROOT (tests) names the folder
// that stands for /.
#include "MarkedFiles.h"
#include "TrustedWalk.h"

#include <Base/FileIO.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// A manifest lists a few hundred lines; anything far larger is not one.
constexpr size_t kManifestMaxBytes = 16 * 1024 * 1024;

int ReadManifest(const std::string& root, const std::string& manifest) {
  if (!IsPlainAbsolutePath(manifest)) {
    std::printf("Stopped: \"%s\" is not a plain absolute path for the list of installed files, so nothing was removed.\n",
                manifest.c_str());
    return 1;
  }
  const WalkResult walk =
      WalkToParent(root, manifest, FolderTrust::kOwnerAndNotWritableByOthers, FolderTrust::kOwnerAndNotWritableByOthers);
  if (walk.missing) return 3;
  if (!walk.parent) {
    std::printf("Stopped: the list of installed files %s may have been changed by another account (%s), so nothing "
                "was removed.\n",
                manifest.c_str(), walk.problem.c_str());
    return 1;
  }
  base::UniqueFD file(openat(walk.parent.get(), walk.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return 3;
    std::printf("Stopped: the list of installed files %s could not be opened (%s), so nothing was removed.\n",
                manifest.c_str(), errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
    return 1;
  }
  // What is checked is what is read: the same descriptor.
  struct stat info;
  if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::printf("Stopped: the list of installed files %s is not a regular file, so nothing was removed.\n",
                manifest.c_str());
    return 1;
  }
  if (!PassesTrust(info.st_uid, info.st_mode, FolderTrust::kOwnerAndNotWritableByOthers)) {
    std::printf("Stopped: the list of installed files %s may have been changed by another account (owner %u, mode "
                "%o), so nothing was removed.\n",
                manifest.c_str(), static_cast<unsigned>(info.st_uid), static_cast<unsigned>(info.st_mode & 07777));
    return 1;
  }
  std::string text;
  const int readError = base::ReadToEnd(file.get(), &text, kManifestMaxBytes);
  if (readError == EFBIG) {
    std::printf("Stopped: the list of installed files %s is far too large to be one, so nothing was removed.\n",
                manifest.c_str());
    return 1;
  }
  if (readError != 0) {
    std::printf("Stopped: the list of installed files %s could not be read (%s), so nothing was removed.\n",
                manifest.c_str(), std::strerror(readError));
    return 1;
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

// Removes one listed file; false when it had to stay.
bool RemoveFile(const std::string& root, const std::string& path) {
  const WalkResult walk = WalkToParent(root, path, FolderTrust::kOwnerAndNotWritableByOthers, FolderTrust::kOwner);
  if (walk.missing) {
    std::printf("Already gone: %s\n", path.c_str());
    return true;
  }
  if (!walk.parent) {
    std::printf("Left %s in place: %s.\n", path.c_str(), walk.problem.c_str());
    return false;
  }
  struct stat info;
  if (fstatat(walk.parent.get(), walk.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      std::printf("Already gone: %s\n", path.c_str());
      return true;
    }
    std::printf("Could not remove %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    std::printf("Left %s in place: the list names a file there, but it is now a folder.\n", path.c_str());
    return false;
  }
  // A symbolic link is removed itself, never followed.
  if (unlinkat(walk.parent.get(), walk.leaf.c_str(), 0) != 0) {
    if (errno == ENOENT) {
      std::printf("Already gone: %s\n", path.c_str());
      return true;
    }
    std::printf("Could not remove %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::printf("Removed %s\n", path.c_str());
  return true;
}

// Removes one listed folder once it is empty; false when it had to stay for
// a reason other than holding something else.
bool RemoveFolder(const std::string& root, const std::string& path) {
  const WalkResult walk = WalkToParent(root, path, FolderTrust::kOwnerAndNotWritableByOthers, FolderTrust::kOwner);
  if (walk.missing) return true;
  if (!walk.parent) {
    std::printf("Left the folder %s in place: %s.\n", path.c_str(), walk.problem.c_str());
    return false;
  }
  struct stat info;
  if (fstatat(walk.parent.get(), walk.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
    return true;  // gone, or not a folder any more: nothing of ours to remove
  if (unlinkat(walk.parent.get(), walk.leaf.c_str(), AT_REMOVEDIR) == 0) {
    std::printf("Removed the folder %s\n", path.c_str());
    return true;
  }
  if (errno == ENOTEMPTY || errno == EEXIST) {
    std::printf("Kept the folder %s: it holds files that were not installed with the Orlet software.\n", path.c_str());
    return true;
  }
  if (errno == ENOENT) return true;
  std::printf("Could not remove the empty folder %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

int RemoveListedPaths(const std::string& root) {
  bool ok = true;
  std::string line;
  while (std::getline(std::cin, line)) {
    const bool isFile = line.rfind("file ", 0) == 0;
    const bool isFolder = line.rfind("folder ", 0) == 0;
    if (!isFile && !isFolder) continue;
    const std::string path = line.substr(isFile ? 5 : 7);
    if (!IsPlainAbsolutePath(path)) {
      std::printf("Skipped \"%s\" in the list: it is not a plain absolute path.\n", path.c_str());
      ok = false;
      continue;
    }
    ok = (isFile ? RemoveFile(root, path) : RemoveFolder(root, path)) && ok;
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string root;
  std::string error;
  if (!SystemRoot(&root, &error)) {
    std::fprintf(stderr, "RemoveListed: %s\n", error.c_str());
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return ReadManifest(root, argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "remove") == 0) return RemoveListedPaths(root);
  std::fprintf(stderr, "usage: %s read MANIFEST | remove <LIST\n", argv[0]);
  return 2;
}
