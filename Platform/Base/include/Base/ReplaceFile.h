// Replacing a file's whole content so that a reader never meets a torn or
// empty file: the bytes go to a fresh file in the same folder, are flushed,
// and the fresh file is renamed over the old one. Where no fresh file can be
// made in the folder or put in place (a folder that refuses us new files
// while the file itself is open to us, a sticky folder and another account's
// file), an existing regular file is rewritten in place instead.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace base {

// Replaces the content of path with size bytes. An existing regular file
// keeps its mode; a new one gets newFileMode exactly (no umask applies). A
// final symbolic link is replaced, not followed. A path without a folder
// names one in the working folder; one that ends in '/' is EINVAL.
//
// Returns 0 or the error number of the step that failed.
int ReplaceFile(const char* path, const void* bytes, size_t size, mode_t newFileMode);

}  // namespace base
