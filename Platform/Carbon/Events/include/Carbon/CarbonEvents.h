// Carbon stand-in: Carbon Events, as far as the uninstaller uses them.
//
// There is one application event target per process. Handlers installed on
// it receive application-launched events (kEventClassApplication,
// kEventAppLaunched) while an application event loop runs on some thread,
// and they run on that loop's thread. A loop notices launches by reading the
// process table every kCarbonEventsLaunchPollMilliseconds (100 ms), with the
// same view of processes as GetNextProcess; a process that starts, or that
// starts another program in place (exec), is one launch. The first look
// compares with the table as it was when the latest launch handler was
// installed, so a launch between installing and running is not lost, as the
// platform queues it. Nothing watches while no loop runs.
//
// Handlers run newest first; the first that returns anything other than
// eventNotHandledErr ends the event's handling.
//
// Results besides noErr: paramErr (-50) for a null argument or a buffer too
// small for the value, eventParameterNotFoundErr (-9870) for a parameter the
// event does not carry, errAECoercionFail (-1700) for a type it cannot be
// given as.
#pragma once

#include <Carbon/AEDataModel.h>
#include <Carbon/Processes.h>
#include <MacTypes.h>

typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventLoopRef* EventLoopRef;

typedef OSStatus (*EventHandlerProcPtr)(EventHandlerCallRef inHandlerCallRef, EventRef inEvent, void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;

typedef unsigned long ItemCount;
typedef AEKeyword EventParamName;
typedef DescType EventParamType;

struct EventTypeSpec {
  OSType eventClass;
  UInt32 eventKind;
};

enum : OSType {
  kEventClassApplication = 0x6170706C,  // 'appl'
};
enum : UInt32 {
  kEventAppLaunched = 5,
};
enum : EventParamName {
  kEventParamProcessID = 0x70736E20,  // 'psn '
};
enum : OSStatus {
  eventParameterNotFoundErr = -9870,
  eventNotHandledErr = -9874,
};

inline constexpr int kCarbonEventsLaunchPollMilliseconds = 100;

EventHandlerUPP NewEventHandlerUPP(EventHandlerProcPtr userRoutine);
void DisposeEventHandlerUPP(EventHandlerUPP userUPP);

EventTargetRef GetApplicationEventTarget();

// outRef may be null. The handler stays installed until RemoveEventHandler.
OSStatus InstallEventHandler(EventTargetRef inTarget, EventHandlerUPP inHandler, ItemCount inNumTypes,
                             const EventTypeSpec* inList, void* inUserData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef inHandlerRef);

OSType GetEventClass(EventRef inEvent);
UInt32 GetEventKind(EventRef inEvent);

// Copies the parameter's value to outData (bufferSize bytes available);
// outActualType and outActualSize may be null. typeWildCard takes the value
// as it is.
OSStatus GetEventParameter(EventRef inEvent, EventParamName inName, EventParamType inDesiredType,
                           EventParamType* outActualType, ByteCount inBufferSize, ByteCount* outActualSize,
                           void* outData);

// Runs an application event loop on the calling thread until
// QuitApplicationEventLoop ends it. Returns at once when the loop cannot be
// set up (no descriptor for its wake-up).
void RunApplicationEventLoop();
// From a handler (or any code on a thread that runs a loop): ends that
// thread's loop. From any other thread: ends every loop running at the time,
// waking each one at once. Does nothing when no loop runs.
void QuitApplicationEventLoop();

// The calling thread's event loop, valid as long as the thread runs (null
// only when no descriptor for its wake-up can be had).
EventLoopRef GetCurrentEventLoop();
// Posts a quit to that thread's event loop, from any thread: it ends the
// loop running there now or, when none runs, the next one that starts, so
// a quit is never lost to a loop that is about to start. paramErr for null.
OSStatus QuitEventLoop(EventLoopRef inEventLoop);
