// The uninstall engine: one complete uninstall on behalf of the uninstaller
// window.
//
// It creates an authorization reference, installs a fresh copy of the
// bundle's helper tool "UninstallerHelper" in the user's Application Support
// folder (sub-folder "Corvane"; the temporary-items folder when that volume
// cannot hold a set-user-ID tool), sends the tool one request naming the
// bundle's "uninstall.ss" and the pruning tools "PruneMIDI" (when asked for)
// and "PruneLoginItem", runs the bundle's "usr_uninstall.ss" as the user,
// deletes the tool copy and hands back the log. While the request runs, a
// watcher thread brings the system's authentication agent to the front.
//
// Diagnostics go to standard error: "Uninstaller error:..." at each failure
// the engine notices, and the watcher's lines.
//
// Threading: called on the main thread, which it blocks for the whole
// uninstall; each call starts one watcher thread, which ends once the agent
// is in front or is ended (and joined) when the request is over, so none
// outlives the call.
#pragma once

#include <Foundation/NSString.h>
#include <MacTypes.h>

// Always stores a text in *uninstallLog: the log on success, otherwise
// "Uninstaller failed with error N (0xXXXXXXXX)". Returns 0 or the first
// error met; when only releasing the authorization failed, that error with
// the success log.
extern "C" OSStatus UninstallerEngine(NSString* uninstallLog, Boolean pruneMIDIDevices);
