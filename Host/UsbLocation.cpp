#include "UsbLocation.h"

namespace orlethost {

std::optional<uint32_t> LocationId(uint32_t busnum, const std::string& devpath) {
  if (busnum > 0xFF || devpath.empty()) return std::nullopt;
  uint32_t location = busnum << 24;
  int shift = 20;
  size_t k = 0;
  while (k < devpath.size()) {
    uint32_t port = 0;
    size_t digits = 0;
    for (; k < devpath.size() && devpath[k] >= '0' && devpath[k] <= '9' && digits < 4; ++k, ++digits)
      port = port * 10 + static_cast<uint32_t>(devpath[k] - '0');
    if (digits == 0 || port == 0) return std::nullopt;
    if (k < devpath.size()) {
      if (devpath[k] != '.' || k + 1 == devpath.size()) return std::nullopt;
      ++k;
    }
    if (shift >= 0) location |= (port > 15 ? 15u : port) << shift;
    shift -= 4;
  }
  return location;
}

}  // namespace orlethost
