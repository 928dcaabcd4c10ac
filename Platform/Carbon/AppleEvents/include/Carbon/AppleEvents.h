// Carbon stand-in: creating and sending Apple events.
//
// The one event that has a receiver on this platform is the restart request
// to the system process ('aevt'/'rest' addressed to {0, kSystemProcess}). It
// becomes a reboot request to systemd-logind on the system bus
// (org.freedesktop.login1.Manager: CanReboot, then Reboot), which asks the
// user for authentication through polkit where the policy wants it.
//
// Send modes keep their meaning:
// - kAENoReply: CanReboot is awaited (its answer decides whether to send at
//   all), then Reboot is sent and not awaited; AESend returns once it left.
// - kAEWaitReply: AESend returns when logind has answered Reboot, with its
//   answer's error; a reply record, when given, is set to a null descriptor
//   (the restart answers nothing more).
// - kAEQueueReply is not offered (paramErr): nothing here receives replies
//   as events.
// - kAENeverInteract: Reboot(false), and no interactive authorization may be
//   asked for; kAECanInteract and kAEAlwaysInteract (and neither given):
//   Reboot(true).
// The timeout counts ticks of 1/60 s for each call on the bus;
// kAEDefaultTimeout is the bus library's default (25 s), kNoTimeOut none.
//
// Results besides noErr:
// - connectionInvalid (-609): no system bus can be reached.
// - procNotFound (-600): the target is not the system process, or nothing
//   answers for logind on the bus.
// - errAEEventNotHandled (-1708): an event other than the restart, or logind
//   answers CanReboot with "na" (the system cannot restart) or with an
//   answer it does not document, or Reboot fails for another reason.
// - errAEPrivilegeError (-10004): CanReboot answers "no" (the policy forbids
//   it), or Reboot is refused for want of authorization.
// - errAENoUserInteraction (-1713): CanReboot answers "challenge" under
//   kAENeverInteract.
// - errAETimeout (-1712): logind did not answer in time.
// - paramErr (-50), errAEWrongDataType (-1703): malformed arguments.
#pragma once

#include <Carbon/AEDataModel.h>
#include <Carbon/Processes.h>
#include <MacTypes.h>

typedef FourCharCode AEEventClass;
typedef FourCharCode AEEventID;
typedef SInt16 AEReturnID;
typedef SInt32 AETransactionID;
typedef SInt32 AESendMode;
typedef SInt16 AESendPriority;
typedef Boolean (*AEIdleProcPtr)(void* theEvent, SInt32* sleepTime, void** mouseRgn);
typedef AEIdleProcPtr AEIdleUPP;
typedef Boolean (*AEFilterProcPtr)(void* theEvent, SInt32 returnID, SInt32 transactionID,
                                   const AEAddressDesc* sender);
typedef AEFilterProcPtr AEFilterUPP;

enum : AEEventClass {
  kCoreEventClass = 0x61657674,  // 'aevt'
};
enum : AEEventID {
  kAERestart = 0x72657374,  // 'rest'
};

enum : AEReturnID {
  kAutoGenerateReturnID = -1,
};
enum : AETransactionID {
  kAnyTransactionID = 0,
};

enum : AESendMode {
  kAENoReply = 0x00000001,
  kAEQueueReply = 0x00000002,
  kAEWaitReply = 0x00000003,
  kAENeverInteract = 0x00000010,
  kAECanInteract = 0x00000020,
  kAEAlwaysInteract = 0x00000030,
};
enum : AESendPriority {
  kAENormalPriority = 0,
  kAEHighPriority = 1,
};
enum : SInt32 {
  kAEDefaultTimeout = -1,
  kNoTimeOut = -2,
};

enum : OSErr {
  errAEEventNotHandled = -1708,
  errAETimeout = -1712,
  errAENoUserInteraction = -1713,
  errAEPrivilegeError = -10004,
};

// An event of class and id for the target (copied into the event).
// returnID and transactionID are kept but have no use here.
OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID, const AEAddressDesc* target,
                         AEReturnID returnID, AETransactionID transactionID, AppleEvent* result);

// reply may be null. idleProc and filterProc are not called: the calls on
// the bus block the calling thread without an idle loop.
OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode, AESendPriority sendPriority,
             SInt32 timeOutInTicks, AEIdleUPP idleProc, AEFilterUPP filterProc);
