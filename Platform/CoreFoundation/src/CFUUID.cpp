// UUIDs: interned and immortal, one object per 16 bytes.

#include "CFObjects.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Instances are made only by Intern. Constructing one elsewhere would give a second object for the
// same bytes and break comparison by identity.
class UUID final : public __CFUUID {
 public:
  // The table keeps plain pointers and hands the same one to every caller, so an object must not
  // be freed when a caller releases it.
  explicit UUID(const std::array<UInt8, 16>& bytes) : fBytes(bytes) { MakeImmortal(); }
  CFTypeID CFInternalTypeID() const override { return cf::kTypeIDUUID; }
  // Interned: equal bytes are the same object, so identity is equality.
  CFHashCode CFInternalHash() const override { return cf::HashBytes(fBytes.data(), fBytes.size()); }
  void CFInternalDescribe(std::string& out, int) const override {
    // The text takes 32 hex digits, 4 hyphens and a terminator, 37 bytes in all.
    char text[40];
    const UInt8* b = fBytes.data();
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    out += text;
  }
  std::array<UInt8, 16> fBytes;
};

// Reached from static initializers of other files: made on first use.
std::mutex& TableMutex() {
  // Never deleted, so the mutex and the table stay usable while static destructors run at exit.
  // The language makes the first-use initialization thread-safe.
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::map<std::array<UInt8, 16>, const UUID*>& Table() {
  static auto* table = new std::map<std::array<UInt8, 16>, const UUID*>();
  return *table;
}

CFUUIDRef Intern(const std::array<UInt8, 16>& bytes) {
  // Held across both the lookup and the insertion. If it were released between them, two threads
  // could both miss and create different objects for the same bytes.
  std::lock_guard<std::mutex> lock(TableMutex());
  auto& table = Table();
  auto found = table.find(bytes);
  if (found != table.end()) return found->second;
  auto* uuid = new UUID(bytes);
  table.emplace(bytes, uuid);
  return uuid;
}

}  // namespace

CFTypeID CFUUIDGetTypeID() { return cf::kTypeIDUUID; }

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8,
                                         UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15) {
  return Intern({byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7, byte8, byte9, byte10, byte11, byte12,
                 byte13, byte14, byte15});
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  CF_ASSERT_TYPE(uuid, cf::kTypeIDUUID);
  CFUUIDBytes bytes;
  // The copy below treats the struct as 16 raw bytes, so it must have exactly that size, without
  // padding.
  static_assert(sizeof bytes == 16);
  std::memcpy(&bytes, static_cast<const UUID*>(uuid)->fBytes.data(), 16);
  return bytes;
}

// May return an existing object despite its name: the same bytes give the same pointer here and
// from CFUUIDGetConstantUUIDWithBytes.
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
  std::array<UInt8, 16> raw;
  std::memcpy(raw.data(), &bytes, 16);
  return Intern(raw);
}
