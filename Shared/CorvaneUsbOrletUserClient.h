// The Orlet's user client: the generic connection plus the transfer of the
// three levels as one PreferenceData record, generic calls by method number,
// and the data-queue listener routine ListenForData.
//
// Ownership: shares the settings model with its creator (std::shared_ptr);
// the model holds no reference back.
//
// Threading: as the base. ListenForData runs on the listener thread and
// reads only fConnection, fKeepListening and whether fPreferences is
// present, none of which change while it runs; it touches nothing but the
// queue mapping and its notification port.
#pragma once

#include "CorvaneShDrOrletUsbUserClient.h"

#include <memory>

class CorvaneUsbOrletPreferences;

// The listener routine that Connect starts: keeps the connection's data
// queue drained until an entry of type 1 arrives, the wait fails (the
// connection died), an entry is too large for the 4004-byte buffer, or
// fKeepListening is found false after an entry. Its argument is the
// CorvaneUsbOrletUserClient; its result is an IOReturn (the unmap result,
// or kIOReturnBadArgument without a user client).
extern "C" void* ListenForData(void* userClient);


class CorvaneUsbOrletUserClient : public CorvaneShDrOrletUsbUserClient {
 public:
  // initWithPreferences: nothing when no model is given.
  static std::unique_ptr<CorvaneUsbOrletUserClient> initWithPreferences(
      std::shared_ptr<CorvaneUsbOrletPreferences> preferences);
  ~CorvaneUsbOrletUserClient() override;

  // Method 1001: the device's three levels into *record (6 bytes out).
  IOReturn GetPreferenceData(PreferenceData* record);
  // Method 1002: *record to the device (6 bytes in).
  IOReturn SetPreferenceData(const PreferenceData* record);

  using CorvaneShDrOrletUsbUserClient::GetData;
  using CorvaneShDrOrletUsbUserClient::SetData;
  // Calls `method` with the first `count` (0 to 4) of s0..s3 as scalars and a
  // structure output into `output`; *size is the capacity on entry and the
  // delivered length on return.
  IOReturn GetData(UInt32 method, void* output, UInt32* size, UInt32 count, UInt32 s0, UInt32 s1,
                   UInt32 s2, UInt32 s3);
  // Calls `method` with no scalars and `size` bytes of input structure.
  IOReturn SetData(UInt32 method, const void* input, UInt32 size);

  const std::shared_ptr<CorvaneUsbOrletPreferences>& GetPreferencesModel() const {
    return fPreferences;
  }

 private:
  explicit CorvaneUsbOrletUserClient(std::shared_ptr<CorvaneUsbOrletPreferences> preferences);

  std::shared_ptr<CorvaneUsbOrletPreferences> fPreferences;

  friend void* ListenForData(void* userClient);
};
