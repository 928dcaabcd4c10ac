// Carbon stand-in: the Folder Manager.
//
// FSFindFolder finds (and, with kCreateFolder, makes) the special folders the
// system uses and hands back an FSRef to them. Where each one lies on this
// platform is told in Platform/Carbon/Folders/README.md.
#pragma once

#include <Carbon/FSRef.h>
#include <MacTypes.h>

#include <string>

typedef SInt16 FSVolumeRefNum;

// Domains (passed as vRefNum).
enum : FSVolumeRefNum {
  kOnAppropriateDisk = -32767,
  kSystemDomain = -32766,
  kLocalDomain = -32765,
  kUserDomain = -32763,
};

// Folder types.
enum : OSType {
  kSharedUserDataFolderType = 0x73646174,      // 'sdat'
  kDomainTopLevelFolderType = 0x64746f70,      // 'dtop'
  kPreferencesFolderType = 0x70726566,         // 'pref'
  kApplicationSupportFolderType = 0x61737570,  // 'asup'
  kTemporaryFolderType = 0x74656d70,           // 'temp'
  kPreferencePanesFolderType = 0x7070616e,     // 'ppan'
  kExtensionFolderType = 0x6578746e,           // 'extn'
};

// Values of createFolder.
enum : Boolean {
  kDontCreateFolder = 0,
  kCreateFolder = 1,
};

// Results besides noErr: paramErr for a null foundRef or a path that is not
// absolute or does not fit an FSRef; fnfErr when the folder is missing and not
// created, or the domain and type are not a pair this stand-in knows; dirNFErr
// when something other than a folder stands where a folder belongs; -54
// (permErr) when a folder may not be made or is not safe to hand out (a
// per-user temporary folder owned by someone else or open to others); -36
// (ioErr) for any other failure of the file system. ORLET_ROOT is read
// through base::ReadOrletRoot: a root it refuses gives paramErr.
OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef);

// Not the platform's: where FSFindFolder finds that folder on this platform,
// whether or not it exists, and without making anything. For tools that name
// a place to a person (orletctl paths, "PATH is missing"). Results: noErr,
// paramErr for an unusable ORLET_ROOT, fnfErr for an unknown pair or no home.
OSErr FolderLocation(FSVolumeRefNum vRefNum, OSType folderType, std::string& path);
