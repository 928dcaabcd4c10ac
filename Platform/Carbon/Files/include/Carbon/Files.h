// Carbon stand-in: the File Manager calls the helper-tool placement uses.
//
// Objects are named by FSRef (an absolute path, Carbon/FSRef.h) and by
// UTF-16 names inside a parent folder. A name is one path component: empty,
// ".", "..", or holding '/' or NUL is bdNamErr, as is one that is longer
// than 255 UTF-16 units or does not convert to UTF-8.
//
// Volumes that keep no ownership (FAT and exFAT here) report user and group
// kFSUnknownUserAndGroupID for every object and accept permission changes
// without keeping them, as the platform's volumes that ignore ownership do.
//
// Results besides noErr: fnfErr (-43) for a missing object, dupFNErr (-48)
// when the name exists, bdNamErr (-37), dirNFErr (-120) for a parent that is
// not a folder, fBsyErr (-47) for deleting a folder that is not empty,
// permErr (-54) when access is refused, paramErr (-50) for a null argument
// or an unsupported one, ioErr (-36) for any other failure.
#pragma once

#include <Carbon/FSRef.h>
#include <MacTypes.h>

typedef UInt16 UniChar;
typedef unsigned long UniCharCount;
typedef UInt32 TextEncoding;
typedef UInt32 FSCatalogInfoBitmap;

enum : TextEncoding {
  kTextEncodingUnknown = 0xFFFF,
};

enum : FSCatalogInfoBitmap {
  kFSCatInfoNone = 0x00000000,
  kFSCatInfoPermissions = 0x00000400,
};

enum : OSErr {
  bdNamErr = -37,
  fBsyErr = -47,
  dupFNErr = -48,
  permErr = -54,
  ioErr = -36,
};

inline constexpr UInt32 kFSUnknownUserAndGroupID = 99;

struct FSPermissionInfo {
  UInt32 userID;
  UInt32 groupID;
  UInt8 reserved1;
  UInt8 userAccess;
  UInt16 mode;  // the whole st_mode: type and permission bits
  UInt32 reserved2;
};

struct FSCatalogInfo {
  FSPermissionInfo permissions;  // with kFSCatInfoPermissions
};

// The object called name inside the folder parentRef (which must exist).
OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         TextEncoding textEncodingHint, FSRef* newRef);

// A new empty file or folder called name inside parentRef; catalogInfo is
// not supported (whichInfo must be kFSCatInfoNone). newRef may be null. The
// file gets mode 0666 and the folder 0777, less the file-creation mask.
OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef);
OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef);

// Of the object itself (a symbolic link is not followed).
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo);
// With kFSCatInfoPermissions: owner and group (chown; the value -1 leaves
// one unchanged) and the permission bits of mode (chmod), on the object
// itself. An owner or group change that the process may not make is left
// undone without an error (chown reports that refusal); a refused mode
// change is permErr.
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo);

// A file, or an empty folder.
OSErr FSDeleteObject(const FSRef* ref);
