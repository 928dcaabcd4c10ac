// The three shapes of user-client call the library makes, in the call form of
// the deliverable it is built into: the service's copy (the default) uses the
// 32-bit forms IOConnectMethodScalarIScalarO / ScalarIStructureI /
// ScalarIStructureO; the pane's copy, built with ORLET_DRIVER_CALLS_64, uses
// IOConnectCallScalarMethod / IOConnectCallMethod with every 32-bit scalar
// widened to 64 bits without sign extension. Method numbers, counts and sizes
// are the same in both. Internal to the library.
#pragma once

#include <IOKit/IOKitLib.h>

namespace CorvaneDriverCall {

// At most this many scalar inputs or outputs in one call.
inline constexpr UInt32 kMaxScalars = 4;

// Scalars in, scalars out. outputCount values are written to output on success.
IOReturn Scalar(io_connect_t connection, UInt32 method, const UInt32* input, UInt32 inputCount,
                UInt32* output, UInt32 outputCount);

// Scalars in, a structure of `size` bytes in.
IOReturn StructureIn(io_connect_t connection, UInt32 method, const UInt32* input,
                     UInt32 inputCount, const void* structure, UInt32 size);

// Scalars in, a structure out. *size is the buffer's capacity on entry and
// the length the driver delivered on return.
IOReturn StructureOut(io_connect_t connection, UInt32 method, const UInt32* input,
                      UInt32 inputCount, void* structure, UInt32* size);

// Which form this copy of the library was built with, for diagnostics and tests.
bool Uses64BitForms();

}  // namespace CorvaneDriverCall
