/*
 * Sends exactly one kind of Apple event, the core restart event addressed to the system process,
 * by passing it to RestartThroughLogind. AESend checks the descriptor, the send mode, the target
 * and the event id in that order, each with its own error code, before anything reaches logind.
 */
#include <Carbon/AppleEvents.h>

#include "AEStorage.h"
#include "LogindRestart.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr AESendMode kReplyModeMask = 0x3;
constexpr AESendMode kInteractModeMask = 0x30;

bool IsSystemProcess(const OpaqueAEDataStorageType& event) {
  if (event.targetType != typeProcessSerialNumber || event.target.size() != sizeof(ProcessSerialNumber)) return false;
  ProcessSerialNumber psn;
  // Copied out because a byte vector promises no alignment for the struct; the size check above
  // makes the copy exact.
  std::memcpy(&psn, event.target.data(), sizeof psn);
  return psn.highLongOfPSN == 0 && psn.lowLongOfPSN == kSystemProcess;
}

// A tick is a sixtieth of a second, so 90 ticks give 1500000. Widening before the multiplication
// keeps large tick counts from overflowing. Zero and the remaining negative values become 0, which
// selects the bus library's default.
uint64_t TimeoutMicroseconds(SInt32 ticks) {
  if (ticks == kNoTimeOut) return UINT64_MAX;
  if (ticks <= 0) return 0;
  return static_cast<uint64_t>(ticks) * 1000000u / 60u;
}

}  // namespace

OSErr AESend(const AppleEvent* theAppleEvent, AppleEvent* reply, AESendMode sendMode, AESendPriority,
             SInt32 timeOutInTicks, AEIdleUPP, AEFilterUPP) {
  // No reply event is ever filled in, so the caller gets a null descriptor even after a successful
  // waiting send.
  if (reply != nullptr) AEInitializeDesc(reply);
  if (theAppleEvent == nullptr) return paramErr;
  if (theAppleEvent->descriptorType != typeAppleEvent || theAppleEvent->dataHandle == nullptr) {
    return errAEWrongDataType;
  }
  const AESendMode replyMode = sendMode & kReplyModeMask;
  if (replyMode != kAENoReply && replyMode != kAEWaitReply) return paramErr;
  // Only an explicit kAENeverInteract turns prompting off; a mode with both interaction bits clear
  // counts as interactive.
  const bool interactive = (sendMode & kInteractModeMask) != kAENeverInteract;

  const OpaqueAEDataStorageType& event = *theAppleEvent->dataHandle;
  if (!IsSystemProcess(event)) return procNotFound;
  if (event.eventClass != kCoreEventClass || event.eventID != kAERestart) return errAEEventNotHandled;
  return RestartThroughLogind(replyMode == kAEWaitReply, interactive, TimeoutMicroseconds(timeOutInTicks));
}
