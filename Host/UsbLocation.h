// The registry's "locationID" of a USB device, formed as the original
// platform forms it: the bus number in the top byte, then one nibble per hub
// port from the root down (port 15 at most; deeper than six hubs is cut).
// sysfs names a device "BUS-PORT.PORT...", for example "1-2.3" for port 3 of
// the hub on port 2 of bus 1: locationID 0x01230000.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orlethost {

// devpath is sysfs's "devpath" attribute ("2.3"), busnum its "busnum".
// Nothing when either is malformed.
std::optional<uint32_t> LocationId(uint32_t busnum, const std::string& devpath);

}  // namespace orlethost
