// Byte buffers, immutable and mutable.

#include "CFObjects.h"

#include <cstring>

namespace cf {
namespace {
// What an empty buffer's byte pointer shows: never null.
UInt8 gEmptyBytes[1] = {0};
}  // namespace

// Compares length and content but not mutability or capacity. The cast relies on CFEqual having
// matched the types already.
bool Data::CFInternalEqual(CFTypeRef other) const { return fBytes == static_cast<const Data*>(other)->fBytes; }

CFHashCode Data::CFInternalHash() const {
  // The first bytes and the length are enough to spread buffers apart.
  size_t n = fBytes.size() < 80 ? fBytes.size() : 80;
  // Equal buffers get equal hashes, as the rule for keys requires. A 200-byte buffer hashes its
  // first 80 bytes and mixes in 200, so buffers that differ just later on collide and are told
  // apart by equality.
  return HashBytes(fBytes.data(), n) ^ static_cast<CFHashCode>(fBytes.size());
}

void Data::CFInternalDescribe(std::string& out, int) const {
  static const char kHex[] = "0123456789abcdef";
  out += '<';
  for (size_t i = 0; i < fBytes.size(); ++i) {
    // Groups the digits by four bytes: 01 02 03 04 ff prints as <01020304 ff>, the space coming at
    // index 4.
    if (i > 0 && i % 4 == 0) out += ' ';
    out += kHex[fBytes[i] >> 4];
    out += kHex[fBytes[i] & 0xF];
  }
  out += '>';
}

CFOwned<CFDataRef> DataCreate(std::vector<UInt8> bytes) {
  return CFOwned<CFDataRef>::adopt(new Data(std::move(bytes), false, 0));
}

CFOwned<CFMutableDataRef> DataCreateMutable(std::vector<UInt8> bytes) {
  return CFOwned<CFMutableDataRef>::adopt(new Data(std::move(bytes), true, 0));
}

bool DataIsMutable(CFDataRef data) {
  CF_ASSERT_TYPE(data, kTypeIDData);
  return static_cast<const Data*>(data)->fMutable;
}

// The span borrows the object's storage and goes stale once the buffer is resized or freed.
std::span<const UInt8> DataBytes(CFDataRef data) {
  CF_ASSERT_TYPE(data, kTypeIDData);
  return static_cast<const Data*>(data)->fBytes;
}

}  // namespace cf

namespace {
cf::Data* MutableData(CFMutableDataRef data) {
  CF_ASSERT_TYPE(data, cf::kTypeIDData);
  auto* d = static_cast<cf::Data*>(data);
  CF_ASSERT(d->fMutable);
  return d;
}
// Takes the total length after the change, not the amount added. A capacity of 0 means no limit.
void CheckCapacity(const cf::Data* d, size_t length) {
  CF_ASSERT(d->fCapacity == 0 || length <= static_cast<size_t>(d->fCapacity));
}
}  // namespace

CFTypeID CFDataGetTypeID() { return cf::kTypeIDData; }

CFOwned<CFDataRef> CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  CF_ASSERT(length >= 0);
  CF_ASSERT(bytes != nullptr || length == 0);
  return cf::DataCreate(std::vector<UInt8>(bytes, bytes + length));
}

CFOwned<CFMutableDataRef> CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
  CF_ASSERT(capacity >= 0);
  return CFOwned<CFMutableDataRef>::adopt(new cf::Data({}, true, capacity));
}

CFIndex CFDataGetLength(CFDataRef theData) {
  CF_ASSERT_TYPE(theData, cf::kTypeIDData);
  return static_cast<CFIndex>(static_cast<const cf::Data*>(theData)->fBytes.size());
}

const UInt8* CFDataGetBytePtr(CFDataRef theData) {
  CF_ASSERT_TYPE(theData, cf::kTypeIDData);
  const auto& bytes = static_cast<const cf::Data*>(theData)->fBytes;
  // An empty vector may return a null data pointer, so callers get the placeholder instead.
  return bytes.empty() ? cf::gEmptyBytes : bytes.data();
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
  auto& bytes = MutableData(theData)->fBytes;
  return bytes.empty() ? cf::gEmptyBytes : bytes.data();
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
  cf::Data* d = MutableData(theData);
  CF_ASSERT(length >= 0);
  CF_ASSERT(bytes != nullptr || length == 0);
  // Holding 8 bytes with a capacity of 10, adding 3 asks for 11 and fails before anything is
  // written.
  CheckCapacity(d, d->fBytes.size() + static_cast<size_t>(length));
  d->fBytes.insert(d->fBytes.end(), bytes, bytes + length);
}

// Shrinking drops the tail. Growing may move the storage, so byte pointers fetched earlier must be
// fetched again.
void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
  cf::Data* d = MutableData(theData);
  CF_ASSERT(length >= 0);
  CheckCapacity(d, static_cast<size_t>(length));
  d->fBytes.resize(static_cast<size_t>(length), 0);  // new bytes are zero
}
