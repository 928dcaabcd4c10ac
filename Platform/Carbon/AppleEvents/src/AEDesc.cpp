/*
 * Builds, reads and frees descriptors, and builds Apple events on the same storage type. A
 * descriptor is a type code plus a heap block owned through dataHandle; AECreateDesc and
 * AECreateAppleEvent allocate that block and AEDisposeDesc frees it. An Apple event leaves the
 * data bytes empty and fills in the class, id and target fields instead, which AESend reads later.
 */
#include <Carbon/AEDataModel.h>
#include <Carbon/AppleEvents.h>

#include "AEStorage.h"

#include <algorithm>
#include <cstring>
#include <new>

void AEInitializeDesc(AEDesc* desc) {
  if (desc == nullptr) return;
  desc->descriptorType = typeNull;
  desc->dataHandle = nullptr;
}

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result) {
  if (result == nullptr) return paramErr;
  // The old handle is overwritten, not freed, so a descriptor still holding data must be disposed
  // of first. From here on, each error return leaves a null descriptor.
  AEInitializeDesc(result);
  if (dataSize < 0 || (dataPtr == nullptr && dataSize != 0)) return paramErr;
  auto* storage = new (std::nothrow) OpaqueAEDataStorageType;
  if (storage == nullptr) return memFullErr;
  const auto* bytes = static_cast<const UInt8*>(dataPtr);
  storage->bytes.assign(bytes, bytes + dataSize);
  result->descriptorType = typeCode;
  result->dataHandle = storage;
  return noErr;
}

OSErr AEDisposeDesc(AEDesc* theAEDesc) {
  if (theAEDesc == nullptr) return paramErr;
  delete theAEDesc->dataHandle;
  // Resetting the handle makes a second dispose harmless, since deleting null does nothing.
  AEInitializeDesc(theAEDesc);
  return noErr;
}

Size AEGetDescDataSize(const AEDesc* theAEDesc) {
  if (theAEDesc == nullptr || theAEDesc->dataHandle == nullptr) return 0;
  return static_cast<Size>(theAEDesc->dataHandle->bytes.size());
}

OSErr AEGetDescData(const AEDesc* theAEDesc, void* dataPtr, Size maximumSize) {
  if (theAEDesc == nullptr || dataPtr == nullptr || maximumSize < 0) return paramErr;
  if (theAEDesc->dataHandle == nullptr) return errAENotAEDesc;
  const std::vector<UInt8>& bytes = theAEDesc->dataHandle->bytes;
  // Longer data is cut without an error: 10 bytes read with maximumSize 4 give the first 4 and
  // noErr. Callers that need everything compare with AEGetDescDataSize first.
  std::memcpy(dataPtr, bytes.data(), std::min(bytes.size(), static_cast<size_t>(maximumSize)));
  return noErr;
}

OSErr AECreateAppleEvent(AEEventClass theAEEventClass, AEEventID theAEEventID, const AEAddressDesc* target,
                         AEReturnID, AETransactionID, AppleEvent* result) {
  if (result == nullptr) return paramErr;
  AEInitializeDesc(result);
  if (target == nullptr || target->dataHandle == nullptr) return paramErr;
  auto* storage = new (std::nothrow) OpaqueAEDataStorageType;
  if (storage == nullptr) return memFullErr;
  storage->eventClass = theAEEventClass;
  storage->eventID = theAEEventID;
  storage->targetType = target->descriptorType;
  // The target is copied, so the caller may dispose of its address descriptor once this returns.
  storage->target = target->dataHandle->bytes;
  result->descriptorType = typeAppleEvent;
  result->dataHandle = storage;
  return noErr;
}
