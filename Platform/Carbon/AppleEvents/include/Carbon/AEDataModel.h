// Carbon stand-in: Apple event descriptors.
//
// A descriptor is a type code and a copy of its data, owned by the
// descriptor until AEDisposeDesc. A null descriptor (typeNull, no data) owns
// nothing, so disposing one is harmless; AEDisposeDesc leaves every
// descriptor null.
#pragma once

#include <MacTypes.h>

typedef FourCharCode DescType;
typedef FourCharCode AEKeyword;
typedef unsigned long ByteCount;
typedef struct OpaqueAEDataStorageType* AEDataStorage;

struct AEDesc {
  DescType descriptorType;
  AEDataStorage dataHandle;
};
typedef AEDesc AEAddressDesc;
typedef AEDesc AppleEvent;

enum : DescType {
  typeNull = 0x6E756C6C,                 // 'null'
  typeProcessSerialNumber = 0x70736E20,  // 'psn '
  typeAppleEvent = 0x61657674,           // 'aevt'
  typeWildCard = 0x2A2A2A2A,             // '****'
};

enum : OSErr {
  errAECoercionFail = -1700,
  errAEWrongDataType = -1703,
  errAENotAEDesc = -1704,
};

void AEInitializeDesc(AEDesc* desc);

// A descriptor holding a copy of dataSize bytes at dataPtr; paramErr for a
// null result, a negative size or null data with a non-zero size.
OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result);
OSErr AEDisposeDesc(AEDesc* theAEDesc);

Size AEGetDescDataSize(const AEDesc* theAEDesc);
// Copies up to maximumSize bytes; errAENotAEDesc for a null descriptor.
OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize);
