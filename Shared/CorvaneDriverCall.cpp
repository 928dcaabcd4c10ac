/*
 * Carries 32-bit scalars and byte structures to numbered driver methods, with one of two bodies
 * for the same functions picked when the library is built. In both, a count that can't be carried
 * comes back as kIOReturnBadArgument before anything is sent. With ORLET_DRIVER_CALLS_64 the
 * scalars pass through zeroed local arrays of 64-bit values; otherwise a switch on the count
 * spells out one variadic call per count. Nothing is kept between calls, and the connection must
 * already be open.
 */
#include "CorvaneDriverCall.h"

namespace CorvaneDriverCall {

#if defined(ORLET_DRIVER_CALLS_64)

namespace {

// Zero-extends each 32-bit scalar: a level of -656 travels as 0xFFFFFD70,
// never as 0xFFFFFFFFFFFFFD70.
void Widen(const UInt32* input, UInt32 count, uint64_t* wide) {
  // The caller checks count first, because wide has room for kMaxScalars values only. With a count
  // of 0 input is not read, so it may be null.
  for (UInt32 i = 0; i < count; ++i) wide[i] = static_cast<uint64_t>(input[i]);
}

}  // namespace

bool Uses64BitForms() { return true; }

IOReturn Scalar(io_connect_t connection, UInt32 method, const UInt32* input, UInt32 inputCount,
                UInt32* output, UInt32 outputCount) {
  // Without this test a count of 5 would run past the four-element arrays below.
  if (inputCount > kMaxScalars || outputCount > kMaxScalars) return kIOReturnBadArgument;
  uint64_t wideIn[kMaxScalars] = {};
  uint64_t wideOut[kMaxScalars] = {};
  Widen(input, inputCount, wideIn);
  // The call takes the room from outCount and stores the delivered number there, so it needs a
  // variable of its own.
  uint32_t outCount = outputCount;
  const IOReturn result = IOConnectCallScalarMethod(connection, method, inputCount ? wideIn : nullptr,
                                                    inputCount, outputCount ? wideOut : nullptr,
                                                    &outCount);
  // On failure output keeps the caller's values. On success the low 32 bits are kept, so
  // 0x00000000FFFFFD70 becomes 0xFFFFFD70, which is -656 when read as signed. A slot the call left
  // unfilled gives the 0 it was initialised with.
  if (result == kIOReturnSuccess) {
    for (UInt32 i = 0; i < outputCount; ++i) output[i] = static_cast<UInt32>(wideOut[i]);
  }
  return result;
}

IOReturn StructureIn(io_connect_t connection, UInt32 method, const UInt32* input,
                     UInt32 inputCount, const void* structure, UInt32 size) {
  if (inputCount > kMaxScalars) return kIOReturnBadArgument;
  uint64_t wideIn[kMaxScalars] = {};
  Widen(input, inputCount, wideIn);
  // Only the scalars change form; the structure goes through byte for byte. The trailing nulls say
  // that no scalars and no structure are expected back.
  return IOConnectCallMethod(connection, method, inputCount ? wideIn : nullptr, inputCount,
                             structure, size, nullptr, nullptr, nullptr, nullptr);
}

IOReturn StructureOut(io_connect_t connection, UInt32 method, const UInt32* input,
                      UInt32 inputCount, void* structure, UInt32* size) {
  if (inputCount > kMaxScalars || size == nullptr) return kIOReturnBadArgument;
  uint64_t wideIn[kMaxScalars] = {};
  Widen(input, inputCount, wideIn);
  // The call wants a size_t pointer, and size_t can be wider than UInt32, so the length travels
  // through a local and is narrowed afterwards.
  size_t length = *size;
  const IOReturn result = IOConnectCallMethod(connection, method, inputCount ? wideIn : nullptr,
                                              inputCount, nullptr, 0, nullptr, nullptr, structure,
                                              &length);
  *size = static_cast<UInt32>(length);
  // The length is stored on failure too, so a caller must judge by the result and not by *size.
  return result;
}

#else  // the 32-bit forms

namespace {

// The 32-bit forms take their scalars as C varargs of type int, so each
// count needs its own call.
int S(const UInt32* input, UInt32 i) { return static_cast<int>(input[i]); }

}  // namespace

bool Uses64BitForms() { return false; }

IOReturn Scalar(io_connect_t connection, UInt32 method, const UInt32* input, UInt32 inputCount,
                UInt32* output, UInt32 outputCount) {
  int out[kMaxScalars] = {};
  IOReturn result;
  // The library's scalar calls have these shapes only: (0,0), (1,0), (2,0), (1,1).
  if (outputCount == 0) {
    // S is evaluated only for indices below inputCount, so a call without scalars may pass a null
    // input.
    switch (inputCount) {
      case 0: result = IOConnectMethodScalarIScalarO(connection, method, 0, 0); break;
      case 1: result = IOConnectMethodScalarIScalarO(connection, method, 1, 0, S(input, 0)); break;
      case 2:
        result = IOConnectMethodScalarIScalarO(connection, method, 2, 0, S(input, 0), S(input, 1));
        break;
      // A shape without a case is refused here even where the 64-bit build would send it, such as
      // (3,0), so a new shape needs its own case.
      default: return kIOReturnBadArgument;
    }
  } else if (outputCount == 1) {
    switch (inputCount) {
      case 0: result = IOConnectMethodScalarIScalarO(connection, method, 0, 1, &out[0]); break;
      case 1:
        result = IOConnectMethodScalarIScalarO(connection, method, 1, 1, S(input, 0), &out[0]);
        break;
      default: return kIOReturnBadArgument;
    }
  } else {
    return kIOReturnBadArgument;
  }
  // Every path that made no call has already returned, so result is set by now.
  if (result == kIOReturnSuccess) {
    for (UInt32 i = 0; i < outputCount; ++i) output[i] = static_cast<UInt32>(out[i]);
  }
  return result;
}

IOReturn StructureIn(io_connect_t connection, UInt32 method, const UInt32* input,
                     UInt32 inputCount, const void* structure, UInt32 size) {
  void* data = const_cast<void*>(structure);
  // The variadic call can't check its arguments: the count given as a number must match the
  // scalars that follow, and the structure pointer comes last.
  switch (inputCount) {
    case 0: return IOConnectMethodScalarIStructureI(connection, method, 0, size, data);
    case 1: return IOConnectMethodScalarIStructureI(connection, method, 1, size, S(input, 0), data);
    case 2:
      return IOConnectMethodScalarIStructureI(connection, method, 2, size, S(input, 0), S(input, 1),
                                              data);
    case 3:
      return IOConnectMethodScalarIStructureI(connection, method, 3, size, S(input, 0), S(input, 1),
                                              S(input, 2), data);
    case 4:
      return IOConnectMethodScalarIStructureI(connection, method, 4, size, S(input, 0), S(input, 1),
                                              S(input, 2), S(input, 3), data);
    default: return kIOReturnBadArgument;
  }
}

IOReturn StructureOut(io_connect_t connection, UInt32 method, const UInt32* input,
                      UInt32 inputCount, void* structure, UInt32* size) {
  if (size == nullptr) return kIOReturnBadArgument;
  // IOByteCount need not have the width of UInt32, hence the local instead of size itself.
  IOByteCount length = *size;
  IOReturn result;
  switch (inputCount) {
    case 0: result = IOConnectMethodScalarIStructureO(connection, method, 0, &length, structure); break;
    case 1:
      result = IOConnectMethodScalarIStructureO(connection, method, 1, &length, S(input, 0), structure);
      break;
    case 2:
      result = IOConnectMethodScalarIStructureO(connection, method, 2, &length, S(input, 0),
                                                S(input, 1), structure);
      break;
    case 3:
      result = IOConnectMethodScalarIStructureO(connection, method, 3, &length, S(input, 0),
                                                S(input, 1), S(input, 2), structure);
      break;
    case 4:
      result = IOConnectMethodScalarIStructureO(connection, method, 4, &length, S(input, 0),
                                                S(input, 1), S(input, 2), S(input, 3), structure);
      break;
    // This return comes before the length is stored, so *size stays as it was.
    default: return kIOReturnBadArgument;
  }
  *size = length;
  return result;
}

#endif

}  // namespace CorvaneDriverCall
