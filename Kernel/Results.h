// The result codes the kernel answers with, spelled as the platform does:
// the kernel shares no header with the stand-in's API, only these numbers.
#pragma once

#include <cstdint>

namespace orletsim {

inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kInvalidName = 15;     // KERN_INVALID_NAME
inline constexpr int32_t kUrefsOverflow = 19;   // KERN_UREFS_OVERFLOW
inline constexpr int32_t IOReturn(uint32_t code) { return static_cast<int32_t>(0xE0000000u | code); }
inline constexpr int32_t kError = IOReturn(0x2bc);
inline constexpr int32_t kNoMemory = IOReturn(0x2bd);
inline constexpr int32_t kNoResources = IOReturn(0x2be);
inline constexpr int32_t kNoDevice = IOReturn(0x2c0);
inline constexpr int32_t kBadArgument = IOReturn(0x2c2);
inline constexpr int32_t kExclusiveAccess = IOReturn(0x2c5);
inline constexpr int32_t kUnsupported = IOReturn(0x2c7);
inline constexpr int32_t kNotOpen = IOReturn(0x2cd);
inline constexpr int32_t kNotPermitted = IOReturn(0x2e2);
inline constexpr int32_t kNotResponding = IOReturn(0x2ed);

}  // namespace orletsim
