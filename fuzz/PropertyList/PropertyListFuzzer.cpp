// Feeds arbitrary bytes to the property-list reader with each mutability
// option. Whatever parses must also write, read back, and write again to the
// same bytes: the reader never accepts what the writer cannot carry, and the
// writer's output is always something the reader takes.

#include "CFInternal.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const CFOwned<CFDataRef> data = cf::DataCreate(std::vector<UInt8>(bytes, bytes + size));
  for (const CFOptionFlags option :
       {kCFPropertyListImmutable, kCFPropertyListMutableContainers, kCFPropertyListMutableContainersAndLeaves}) {
    CFOwned<CFStringRef> error;
    const CFOwned<CFPropertyListRef> plist = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, option, &error);
    if (!plist) {
      Check(error && !cf::StringUTF8(error).empty());
      continue;
    }
    const CFOwned<CFDataRef> written = CFPropertyListCreateXMLData(kCFAllocatorDefault, plist);
    Check(static_cast<bool>(written));
    const CFOwned<CFPropertyListRef> again = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, written, option, nullptr);
    Check(static_cast<bool>(again));
    const CFOwned<CFDataRef> rewritten = CFPropertyListCreateXMLData(kCFAllocatorDefault, again);
    Check(static_cast<bool>(rewritten));
    const auto first = cf::DataBytes(written);
    const auto second = cf::DataBytes(rewritten);
    Check(first.size() == second.size() && std::memcmp(first.data(), second.data(), first.size()) == 0);
  }
  return 0;
}
