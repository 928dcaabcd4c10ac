// What the library requires of the Orlet's kernel driver: registry names,
// user-client method numbers, property ids and the records that cross the
// user-client boundary. Both deliverables build against these values.
#pragma once

#include <MacTypes.h>

#include <cstddef>

// --- Device identity (the device's node in the IOService plane) ------------
inline constexpr SInt32 kCorvaneUsbVendorId = 0x2F1D;   // "idVendor"
inline constexpr SInt32 kOrletUsbProductId = 0x1A37;    // "idProduct"
#define kCorvaneUsbDeviceClass "IOUSBDevice"
#define kCorvaneIdVendorKey "idVendor"
#define kCorvaneIdProductKey "idProduct"
#define kCorvaneFirmwareKey "bcdDevice"
#define kCorvaneLocationKey "locationID"
#define kCorvaneAudioDeviceClass "IOAudioDevice"

// A descendant of the device node names the driver that owns the device.
#define kCorvaneDriverTypeKey "CorvaneDriverType"
#define kCorvaneDriverTypePrimary "Primary"

// The user-client provider: opened with connection type 0, and the target of
// configuration messages (IORegistryEntrySetCFProperties).
#define kCorvaneUserClientProviderClass "CorvaneUsbOrletUserClientDevice"
#define kCorvaneIOClassKey "IOClass"
#define kCorvaneMessageIdKey "MessageId"
inline constexpr UInt32 kCorvaneUserClientConnectionType = 0;

// --- User-client methods (scalars are 32-bit) -------------------------------
enum : UInt32 {
  kCorvaneMethodOpen = 0,
  kCorvaneMethodClose = 1,
  kCorvaneMethodGetProperty = 2,
  kCorvaneMethodSetProperty = 3,
  kCorvaneMethodSetData = 3,  // shares its number with SetProperty; told apart by arguments
  kCorvaneMethodGetData = 4,
  kCorvaneMethodSendMessage = 6,
  kCorvaneMethodGetPreferenceData = 1001,
  kCorvaneMethodSetPreferenceData = 1002,
};

// --- Driver properties (GetProperty / SetProperty) --------------------------
enum : UInt32 {
  kCorvanePropertyFirmwareVersion = 1,
  kCorvanePropertyInputGain = 1002,     // levels: signed 16-bit, sign-extended
  kCorvanePropertyOutputVolume = 1003,
  kCorvanePropertyMonitorMix = 1004,
  kCorvanePropertySampleRate = 1005,    // hertz; 0 while not streaming
};

// --- Records -----------------------------------------------------------------

// The device's three levels, host byte order: [0] input gain, [1] output
// volume, [2] monitor mix.
struct PreferenceData {
  SInt16 volume[3];
};
static_assert(sizeof(PreferenceData) == 6);

struct UcMsgHeader {
  UInt32 type;
};

// One data-queue entry, and the record of the GetData/SetData methods.
struct UcMsgData {
  UcMsgHeader header;
  UInt32 value;
  UInt8 payload[64];
};
static_assert(sizeof(UcMsgData) == 72);
static_assert(offsetof(UcMsgData, value) == 4 && offsetof(UcMsgData, payload) == 8);

// --- Data queue ---------------------------------------------------------------
inline constexpr UInt32 kCorvaneQueueNotificationType = 1;  // IOConnectSetNotificationPort
inline constexpr UInt32 kCorvaneQueueMemoryType = 0;        // IOConnectMapMemory
// Receive buffer of the listener, and the least mapped queue length it accepts.
inline constexpr UInt32 kCorvaneQueueBufferSize = 4004;
// An entry of this type (at least 4 bytes long) ends the listener.
inline constexpr UInt32 kCorvaneQueueEntryEndListener = 1;

// SendMessage value that asks the driver to post an end-listener entry on
// the connection's queue, so that disconnecting never waits on a queue that
// the driver would otherwise leave silent.
inline constexpr UInt32 kCorvaneMessageEndListener = 0x4F524C01;  // 'ORL' 1
