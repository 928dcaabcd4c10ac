// Foundation stand-in: an immutable run of bytes (readDataToEndOfFile, string
// decoding).
#pragma once

#include <Foundation/NSObjCRuntime.h>

#include <cstdint>
#include <vector>

class NSData {
 public:
  NSData() = default;
  explicit NSData(std::vector<std::uint8_t> bytes) : fBytes(std::move(bytes)) {}

  const std::uint8_t* bytes() const { return fBytes.data(); }
  NSUInteger length() const { return fBytes.size(); }
  const std::vector<std::uint8_t>& vector() const { return fBytes; }

 private:
  std::vector<std::uint8_t> fBytes;
};
