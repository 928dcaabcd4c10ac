// orletctl's help texts: the tool's and one per command.
#pragma once

#include <string>

// The tool's help when command is empty, else that command's.
std::string HelpText(const std::string& command);
// The one line that follows a usage error.
std::string UsageHint(const std::string& command);
