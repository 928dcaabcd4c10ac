// SIGINT and SIGTERM as events on Qt's loop: the handler only writes a byte
// to a pipe (async-signal-safe); a socket notifier on the loop reads it.
#pragma once

#include <functional>

// Installs the handlers; `onSignal` runs on the main loop with the signal number.
bool InstallSignalEvents(std::function<void(int)> onSignal);
