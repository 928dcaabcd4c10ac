// orletctl's one-shot commands. Each prints its result on standard output
// and returns its exit status with the cause of a failure.
#pragma once

#include "CommandLine.h"

CommandResult RunStatus(const Invocation& invocation);
CommandResult RunGet(const Invocation& invocation);
CommandResult RunSet(const Invocation& invocation);
CommandResult RunRestore(const Invocation& invocation);
CommandResult RunSave(const Invocation& invocation);
// Where the files lie; in Paths.cpp.
CommandResult RunPaths(const Invocation& invocation);
// Until SIGINT; in Watch.cpp.
CommandResult RunWatch(const Invocation& invocation);

// Shared by the commands: a level name given on the command line, or the
// usage error that lists the valid ones.
struct LevelInfo;
CommandResult LookUpLevel(const std::string& name, const LevelInfo** level);
// Connects a link, or gives the failure that names the cause.
class DriverLink;
CommandResult ConnectOrExplain(DriverLink& link);
