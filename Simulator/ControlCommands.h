// The control commands (`orletsim plug`, `show`, `fault`, ...): sent to the
// running kernel as one request and answered by Kernel::Control.
#pragma once

#include <cstdint>
#include <string>

namespace orletsim {

// The usage text of every command, for `orletsim help` and usage errors.
const char* UsageText();

// Parses "12", "0x2F1D"; false on junk or overflow.
bool ParseNumber(const std::string& text, int64_t& out);

}  // namespace orletsim
