// Authorization Services stand-in, on polkit.
//
// An authorization reference names one subject, the process on whose behalf
// rights are asked, and the rights already granted to it in this process.
// Rights are asked of polkit (pkcheck on the system bus) with that subject's
// process id, start time and user id. The subject is never taken from what
// the external form or the environment claims:
//   - AuthorizationCreate names the calling process;
//   - AuthorizationCreateFromExternalForm accepts a form only when the process
//     that made it is the caller itself or the peer of the UNIX-domain socket
//     on the caller's standard input (its SO_PEERCRED credentials, checked
//     against a pidfd and the process start time), the way a helper tool
//     receives it from its client;
//   - AuthorizationCopyPrivilegedReference names the process that launched the
//     caller through AuthorizationExecuteWithPrivileges, found the same way.
// A subject whose user id is 0, or a caller whose real user id is 0, holds
// every right.
//
// Each right maps to one polkit action (see polkit/ beside this room):
// "system.privilege.admin" is "com.corvane.orlet.privilege.admin".
//
// Threading: a reference is used from one thread at a time.
#pragma once

#include <MacTypes.h>

#include <cstdio>

typedef struct AuthorizationOpaqueRef* AuthorizationRef;
typedef const char* AuthorizationString;
typedef UInt32 AuthorizationFlags;

enum : AuthorizationFlags {
  kAuthorizationFlagDefaults = 0,
  kAuthorizationFlagInteractionAllowed = 1 << 0,
  kAuthorizationFlagExtendRights = 1 << 1,
  kAuthorizationFlagPartialRights = 1 << 2,
  kAuthorizationFlagDestroyRights = 1 << 3,
  kAuthorizationFlagPreAuthorize = 1 << 4,
};

enum : OSStatus {
  errAuthorizationSuccess = 0,
  errAuthorizationInvalidSet = -60001,
  errAuthorizationInvalidRef = -60002,
  errAuthorizationInvalidTag = -60003,
  errAuthorizationInvalidPointer = -60004,
  errAuthorizationDenied = -60005,
  errAuthorizationCanceled = -60006,
  errAuthorizationInteractionNotAllowed = -60007,
  errAuthorizationInternal = -60008,
  errAuthorizationExternalizeNotAllowed = -60009,
  errAuthorizationInternalizeNotAllowed = -60010,
  errAuthorizationInvalidFlags = -60011,
  errAuthorizationToolExecuteFailure = -60031,
  errAuthorizationToolEnvironmentError = -60032,
};

struct AuthorizationItem {
  AuthorizationString name;
  size_t valueLength;
  void* value;
  UInt32 flags;
};

struct AuthorizationItemSet {
  UInt32 count;
  AuthorizationItem* items;
};
typedef AuthorizationItemSet AuthorizationRights;
typedef AuthorizationItemSet AuthorizationEnvironment;

// The right to run anything as the administrator.
#define kAuthorizationRightExecute "system.privilege.admin"

inline constexpr size_t kAuthorizationExternalFormLength = 32;
struct AuthorizationExternalForm {
  char bytes[kAuthorizationExternalFormLength];
};

// A new reference for the calling process. With rights and
// kAuthorizationFlagExtendRights those rights are asked for at once.
OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);

// Frees the reference; kAuthorizationFlagDestroyRights also forgets the
// rights it holds at once (they are never shared with another process here).
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

// Asks for each right (kAuthorizationFlagExtendRights), with an
// authentication prompt allowed when kAuthorizationFlagInteractionAllowed is
// set. errAuthorizationDenied, errAuthorizationCanceled (the prompt was
// dismissed) or errAuthorizationInteractionNotAllowed when a right is not
// granted; with kAuthorizationFlagPartialRights the granted ones are kept
// and success is returned when at least one was granted. authorizedRights
// is not supported and must be null.
OSStatus AuthorizationCopyRights(AuthorizationRef authorization, const AuthorizationRights* rights,
                                 const AuthorizationEnvironment* environment, AuthorizationFlags flags,
                                 AuthorizationRights** authorizedRights);

// 32 bytes that name this reference's subject to another process. Only a
// reference whose subject is the calling process can be made external
// (errAuthorizationExternalizeNotAllowed otherwise).
OSStatus AuthorizationMakeExternalForm(AuthorizationRef authorization, AuthorizationExternalForm* extForm);
// errAuthorizationInvalidRef for a form that is malformed or does not come
// from this process or from the peer of its standard-input socket.
OSStatus AuthorizationCreateFromExternalForm(const AuthorizationExternalForm* extForm,
                                             AuthorizationRef* authorization);

// Runs pathToTool as root with the arguments (a null-terminated list; the
// tool sees pathToTool as argv[0]) through pkexec, which authenticates the
// calling process for the action of kAuthorizationRightExecute (its message
// is the one the authentication dialog shows), and the installed tool
// runner, which runs only the tool of this installation: pathToTool names
// where the caller placed its copy of that tool, in a folder of the caller's
// that others cannot write to, and the runner puts a fresh root-owned copy of
// the installed tool there and runs that. When communicationsPipe is given it receives a stream on
// a UNIX-domain stream socket connected to the tool's standard input and
// output; without it that socket is closed once the tool runs.
// Returns once the tool runs (it has written its first byte on the socket), errAuthorizationCanceled when the authentication was dismissed,
// errAuthorizationDenied when it was refused, errAuthorizationToolExecuteFailure
// when the tool could not be started or ended before writing anything. The tool is a child of the caller,
// which reaps it. A caller whose real user id is 0 runs the tool directly.
OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* pathToTool,
                                            AuthorizationFlags options, char* const* arguments,
                                            FILE** communicationsPipe);

// In a tool started by AuthorizationExecuteWithPrivileges (running with real
// user id 0, its standard input a socket whose peer is its parent): a new
// reference for the process that launched it. errAuthorizationInvalidRef
// otherwise.
OSStatus AuthorizationCopyPrivilegedReference(AuthorizationRef* authorization, AuthorizationFlags flags);
