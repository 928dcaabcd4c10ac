// The application event target and its handlers. Handlers may be installed
// and removed from any thread, also from inside a handler, so the list is
// copied under the lock and each handler is called without it.
#include "EventsInternal.h"

#include <Carbon/ProcessTable.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct OpaqueEventTargetRef {};
struct OpaqueEventHandlerCallRef {};

struct OpaqueEventHandlerRef {
  EventHandlerUPP handler;
  std::vector<EventTypeSpec> types;
  void* userData;
  // Set by RemoveEventHandler under the lock but read by Dispatch without it, hence atomic.
  std::atomic<bool> removed{false};

  bool Wants(const OpaqueEventRef& event) const {
    return std::any_of(types.begin(), types.end(), [&](const EventTypeSpec& type) {
      return type.eventClass == event.eventClass && type.eventKind == event.eventKind;
    });
  }
};

namespace {

OpaqueEventTargetRef gApplicationTarget;

// Guards both the handler list and the launch baseline.
std::mutex gMutex;
std::vector<std::shared_ptr<OpaqueEventHandlerRef>> gHandlers;  // in order of installation
// Empty until the first launch handler is installed; removing handlers does not clear it.
std::optional<CarbonEventsInternal::ProcessSnapshot> gLaunchBaseline;

}  // namespace

namespace CarbonEventsInternal {

ProcessSnapshot SnapshotProcesses() {
  ProcessSnapshot snapshot;
  for (CarbonProcessTable::Entry& entry : CarbonProcessTable::ReadAll()) {
    snapshot.emplace(entry.pid, SeenProcess{entry.psn.highLongOfPSN, std::move(entry.program)});
  }
  return snapshot;
}

// Returns a copy, which each loop then updates as its own record, so loops do not disturb one
// another. The fallback snapshot is read after the lock is released.
ProcessSnapshot LaunchBaseline() {
  {
    std::lock_guard lock(gMutex);
    if (gLaunchBaseline) return *gLaunchBaseline;
  }
  return SnapshotProcesses();
}

void Dispatch(OpaqueEventRef& event) {
  std::vector<std::shared_ptr<OpaqueEventHandlerRef>> handlers;
  {
    std::lock_guard lock(gMutex);
    // The copied shared pointers keep each handler object alive through this pass, even if it is
    // removed meanwhile. A handler installed during the pass is not in the copy and first sees the
    // next event.
    handlers = gHandlers;
  }
  OpaqueEventHandlerCallRef call;
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
    OpaqueEventHandlerRef& handler = **it;
    // The copy may still list a handler that an earlier one in this pass has just removed; the
    // flag keeps it from being called.
    if (handler.removed || !handler.Wants(event)) continue;
    if (handler.handler(&call, &event, handler.userData) != eventNotHandledErr) break;
  }
}

}  // namespace CarbonEventsInternal

// A UPP is the plain function pointer here, so there is nothing to allocate and nothing to dispose
// of.
EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine) { return userRoutine; }

void DisposeEventHandlerUPP(EventHandlerUPP) {}

EventTargetRef GetApplicationEventTarget() { return &gApplicationTarget; }

OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef) {
  if (outRef != nullptr) *outRef = nullptr;
  if (inTarget != &gApplicationTarget || inHandler == nullptr || (inNumTypes > 0 && inList == nullptr)) {
    return paramErr;
  }
  auto handler = std::make_shared<OpaqueEventHandlerRef>();
  handler->handler = inHandler;
  handler->types.assign(inList, inList + inNumTypes);
  handler->userData = inUserData;
  // Asks the same matching question as Dispatch, using a throwaway launch event, so the baseline
  // is renewed only for handlers that would receive launches.
  const bool wantsLaunches = handler->Wants(OpaqueEventRef{kEventClassApplication, kEventAppLaunched, {}});
  std::optional<CarbonEventsInternal::ProcessSnapshot> baseline;
  // Reading the process table happens before taking the lock, so dispatching and removal are not
  // held up by it. A process that starts between this read and the push below is absent from the
  // baseline, and a loop started later reports it as a launch.
  if (wantsLaunches) baseline = CarbonEventsInternal::SnapshotProcesses();
  std::lock_guard lock(gMutex);
  if (baseline) gLaunchBaseline = std::move(baseline);
  gHandlers.push_back(handler);
  // The reference handed out does not own the handler; the list does, so it is valid only until
  // RemoveEventHandler.
  if (outRef != nullptr) *outRef = handler.get();
  return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef) {
  std::lock_guard lock(gMutex);
  // Compares addresses without dereferencing the argument, so null simply matches nothing and ends
  // in paramErr.
  const auto found = std::find_if(gHandlers.begin(), gHandlers.end(),
                                  [&](const auto& handler) { return handler.get() == inHandlerRef; });
  if (found == gHandlers.end()) return paramErr;
  (*found)->removed = true;
  gHandlers.erase(found);
  return noErr;
}

OSType GetEventClass(EventRef inEvent) { return inEvent == nullptr ? 0 : inEvent->eventClass; }

UInt32 GetEventKind(EventRef inEvent) { return inEvent == nullptr ? 0 : inEvent->eventKind; }

OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize, ByteCount* outActualSize,
                           void* outData) {
  if (inEvent == nullptr) return paramErr;
  // The process serial number is the only parameter carried, and only launch events carry it.
  if (inName != kEventParamProcessID || inEvent->eventClass != kEventClassApplication ||
      inEvent->eventKind != kEventAppLaunched) {
    return eventParameterNotFoundErr;
  }
  if (inDesiredType != typeProcessSerialNumber && inDesiredType != typeWildCard) return errAECoercionFail;
  // Type and size are reported before the buffer is checked, so a caller can ask for the size with
  // a null outData and size 0. A 4-byte buffer gets paramErr, yet outActualSize still says 8.
  if (outActualType != nullptr) *outActualType = typeProcessSerialNumber;
  if (outActualSize != nullptr) *outActualSize = sizeof(ProcessSerialNumber);
  if (outData == nullptr) return inBufferSize == 0 ? noErr : paramErr;
  if (inBufferSize < sizeof(ProcessSerialNumber)) return paramErr;
  std::memcpy(outData, &inEvent->processID, sizeof(ProcessSerialNumber));
  return noErr;
}
