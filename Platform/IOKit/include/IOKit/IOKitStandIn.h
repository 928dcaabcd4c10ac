// IOKit stand-in: controls that only the stand-in has, for tests, fuzzers and
// the other stand-ins. The system's code never calls these.
#pragma once

#include <cstddef>
#include <string>

// The kernel's socket this process reaches: ORLET_KERNEL_SOCKET, else the
// older ORLETSIM_SOCKET, else the build's default. For messages that name it.
std::string IOKitStandInKernelSocketPath();

// Closes this process's connection to the kernel. The next IOKit call opens a
// new one to the socket ORLET_KERNEL_SOCKET (or ORLETSIM_SOCKET) names at that moment (a test that
// starts a new kernel calls this). Every handle of the old connection becomes
// invalid.
void IOKitStandInDisconnect();

// How long a call waits for the kernel (to accept, to take the request, to
// answer) before it fails with kIOReturnNotResponding; 20 s unless a test
// shortens it. Also closes the current connection. 0 restores the default.
void IOKitStandInSetReplyTimeout(int milliseconds);

// Makes memory that did not come from IOConnectMapMemory acceptable to the
// IODataQueue functions, which otherwise reject queues they cannot bound.
void IODataQueueStandInRegisterMemory(void* address, size_t size);
void IODataQueueStandInUnregisterMemory(void* address);
