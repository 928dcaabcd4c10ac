// Basic integer and result types shared by every platform stand-in.
#pragma once

#include <cstdint>

typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;

typedef unsigned char Boolean;  // 0 or 1, as the platform's C interfaces use
typedef SInt16 OSErr;
typedef SInt32 OSStatus;
typedef UInt32 OSType;
typedef UInt32 FourCharCode;
typedef char* Ptr;
typedef Ptr* Handle;
typedef long Size;

enum : OSStatus {
  noErr = 0,
  paramErr = -50,
  memFullErr = -108,
  nilHandleErr = -109,
  memWZErr = -111,
  fnfErr = -43,
  dirNFErr = -120,
  coreFoundationUnknownErr = -4960,
};
