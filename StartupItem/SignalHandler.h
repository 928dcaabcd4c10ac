// SIGINT handling for the service: the handler only stops the main thread's
// run loop, which is async-signal-safe (it writes one byte to the loop's
// wake-up descriptor).
#pragma once

// Remembers the calling thread's run loop as the one to stop, then installs
// SignalHandler for SIGINT. SIGINT also gives the teardown a deadline of about
// a second (SIGALRM): a service still running then says so on standard
// error and ends with status 0. Call it on the main thread before running the loop.
bool InstallSignalHandler();

extern "C" void SignalHandler(int signal);

// Whether SIGINT has arrived: the run loop then ended because it was asked
// to, and for no other reason.
bool WasInterrupted();
