// The Corvane driver's side of the user-client contract, as the kernels read
// it: method numbers, property ids, records and the data queue's numbers.
//
// This is a reading of its own, made from the contract's description and not
// from the library's header (Shared/DriverContract.h): the kernels are a
// second opinion, so a number the library misreads shows up as a failing
// call instead of agreeing with itself. Both back-ends answer by these names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orletsim::contract {

inline constexpr uint32_t kVendorCorvane = 0x2F1D;
inline constexpr uint32_t kProductOrlet = 0x1A37;

inline constexpr const char* kProviderClass = "CorvaneUsbOrletUserClientDevice";
inline constexpr const char* kDriverTypeKey = "CorvaneDriverType";
inline constexpr const char* kDriverTypePrimary = "Primary";
inline constexpr uint32_t kConnectionType = 0;  // IOServiceOpen

// User-client methods. SetData shares SetProperty's number; the arguments
// tell them apart (two scalars, or one scalar and a record).
inline constexpr uint32_t kMethodOpen = 0;
inline constexpr uint32_t kMethodClose = 1;
inline constexpr uint32_t kMethodGetProperty = 2;
inline constexpr uint32_t kMethodSetPropertyOrData = 3;
inline constexpr uint32_t kMethodGetData = 4;
inline constexpr uint32_t kMethodSendMessage = 6;
inline constexpr uint32_t kMethodGetLevels = 1001;
inline constexpr uint32_t kMethodSetLevels = 1002;

// Driver properties: the firmware version, the three levels (signed 16-bit,
// sign-extended), the sample rate (0 while not streaming).
inline constexpr uint32_t kPropertyFirmware = 1;
inline constexpr uint32_t kPropertyFirstLevel = 1002;  // input gain; +1 output volume, +2 monitor mix
inline constexpr uint32_t kPropertyLastLevel = 1004;
inline constexpr uint32_t kPropertySampleRate = 1005;
inline constexpr size_t kLevelCount = 3;
inline constexpr size_t kLevelsRecordBytes = 6;  // three signed 16-bit levels

// The 72-byte record of the data methods and the data queue: {u32 type,
// u32 value, 64 bytes}.
inline constexpr uint32_t kRecordBytes = 72;
inline constexpr uint32_t kQueueNotificationType = 1;
inline constexpr uint32_t kQueueMemoryType = 0;
inline constexpr uint32_t kEntryEndsListener = 1;
// Not in the contract: this driver's SendMessage value that makes it post a
// kEntryEndsListener entry to the caller's queue, so a client can end its own
// listener ('ORL' 0x01).
inline constexpr uint32_t kMessageEndListeners = 0x4F524C01;
// Not in the contract either: entries this driver posts when a level changes
// at the device, {type, level index, the new level in the payload's first
// two bytes}.
inline constexpr uint32_t kEntryLevelChanged = 2;

}  // namespace orletsim::contract
