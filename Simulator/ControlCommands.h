// The control commands (`orletsim plug`, `show`, `fault`, ...): sent to the
// running kernel as one request and answered by SimulatedBus::Control.
#pragma once

#include <cstdint>
#include <string>

namespace orletsim {

// The usage text of every command, for `orletsim help` and usage errors,
// made from the command table.
const char* UsageText();
// Whether name is one of the commands the running kernel answers.
bool IsControlCommand(const std::string& name);

// Parses "12", "0x2F1D"; false on junk or overflow.
bool ParseNumber(const std::string& text, int64_t& out);

}  // namespace orletsim
