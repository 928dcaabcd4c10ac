// Core Foundation stand-in: file URLs.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFString.h>

struct __CFURL : __CFType {
 protected:
  __CFURL() = default;
};
typedef const __CFURL* CFURLRef;

typedef CFIndex CFURLPathStyle;
enum : CFURLPathStyle {
  kCFURLPOSIXPathStyle = 0,
};

CFTypeID CFURLGetTypeID();

// A file URL for the path bytes. A relative path is taken against the current
// working directory at creation; empty and "." components are dropped (".."
// stays, as it may cross a symbolic link). Null for an empty path or one
// holding a NUL byte. A trailing "/" makes a directory URL.
CFOwned<CFURLRef> CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer,
                                                          CFIndex bufLen, Boolean isDirectory);
CFOwned<CFURLRef> CFURLCreateWithFileSystemPath(CFAllocatorRef alloc, CFStringRef filePath,
                                                CFURLPathStyle pathStyle, Boolean isDirectory);
// Writes the path and a NUL; false when it does not fit in maxBufLen bytes.
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                         CFIndex maxBufLen);
CFOwned<CFStringRef> CFURLCopyFileSystemPath(CFURLRef url, CFURLPathStyle pathStyle);
CFOwned<CFStringRef> CFURLCopyLastPathComponent(CFURLRef url);
CFOwned<CFURLRef> CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef alloc, CFURLRef url);
CFOwned<CFURLRef> CFURLCreateCopyAppendingPathComponent(CFAllocatorRef alloc, CFURLRef url,
                                                        CFStringRef pathComponent, Boolean isDirectory);
Boolean CFURLHasDirectoryPath(CFURLRef url);
