// What a descriptor's handle points at: the data it holds, and for an Apple
// event its class, id and target.
#pragma once

#include <Carbon/AppleEvents.h>

#include <vector>

struct OpaqueAEDataStorageType {
  std::vector<UInt8> bytes;
  // Only for typeAppleEvent:
  AEEventClass eventClass = 0;
  AEEventID eventID = 0;
  DescType targetType = typeNull;
  std::vector<UInt8> target;
};
