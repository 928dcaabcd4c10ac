// Reference counting, equality, hashing, type ids and descriptions.

#include "CFObjects.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace cf {

// Supplies the behaviour shared by the object types: assertion failure, retain and release,
// equality, hashing and descriptions. The public functions check their argument and then dispatch
// to the object's CFInternal methods, except that equality between containers is handled here with
// a work list. Releasing the last reference deletes the object, and objects whose last reference
// goes during that deletion are queued per thread and deleted afterwards in a loop.
void AssertFailed(const char* file, unsigned line, const char* condition) {
  std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

// Containers describe their elements through this function rather than calling CFInternalDescribe
// directly, which is what applies the depth limit at each level.
void AppendDescription(std::string& out, CFTypeRef cf, int indent) {
  if (cf == nullptr) {
    out += "(null)";
    return;
  }
  // Deeper levels are cut, so that describing never exhausts the stack.
  if (indent > kCFPropertyListMaxDepth) {
    out += "...";
    return;
  }
  cf->CFInternalDescribe(out, indent);
}

}  // namespace cf

namespace {

// An object whose count is at or above this value is never counted or freed: CFRetain and
// CFRelease both return before changing it.
constexpr long kImmortalThreshold = 1L << 39;  // half of the immortal count

// Objects freed while another object is being freed wait here, so that
// releasing a deeply nested container does not recurse once per level.
thread_local bool tFreeing = false;
thread_local std::vector<const __CFType*>* tPendingFree = nullptr;

}  // namespace

// Fallback form, a type name and address in angle brackets. A type id that CFCopyTypeIDDescription
// does not know yields null and prints as CFType.
void __CFType::CFInternalDescribe(std::string& out, int) const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " %p>", static_cast<const void*>(this));
  CFOwned<CFStringRef> name = CFCopyTypeIDDescription(CFInternalTypeID());
  out += '<';
  out += name ? cf::StringUTF8(name) : std::string_view("CFType");
  out += buffer;
}

CFTypeRef CFRetain(CFTypeRef cf) {
  CF_ASSERT(cf != nullptr);
  // Relaxed order is enough here, since the caller must already hold a reference that keeps the
  // object alive.
  if (cf->fRetainCount.load(std::memory_order_relaxed) >= kImmortalThreshold) return cf;
  cf->fRetainCount.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  CF_ASSERT(cf != nullptr);
  long count = cf->fRetainCount.load(std::memory_order_relaxed);
  if (count >= kImmortalThreshold) return;
  CF_ASSERT(count > 0);
  // The previous value is returned, so 1 means this call dropped the last reference.
  // Acquire-release order makes other threads' earlier writes to the object visible before it is
  // deleted.
  if (cf->fRetainCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Reached when a destructor on this thread releases something. If array A holds B and B holds C,
  // deleting A queues B; the loop below then deletes B, which queues C, so the stack stays at one
  // level.
  if (tFreeing) {
    if (tPendingFree == nullptr) tPendingFree = new std::vector<const __CFType*>();
    tPendingFree->push_back(cf);
    return;
  }
  tFreeing = true;
  delete cf;
  // Emptiness is tested anew each time round, because every delete may queue more objects.
  while (tPendingFree != nullptr && !tPendingFree->empty()) {
    const __CFType* next = tPendingFree->back();
    tPendingFree->pop_back();
    delete next;
  }
  delete tPendingFree;
  tPendingFree = nullptr;
  // Cleared last: while the queue drains, nested releases must still queue rather than start a
  // deletion of their own.
  tFreeing = false;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  CF_ASSERT(cf != nullptr);
  return cf->fRetainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  CF_ASSERT(cf != nullptr);
  return cf->CFInternalTypeID();
}

namespace {

bool IsContainer(CFTypeID type) { return type == cf::kTypeIDArray || type == cf::kTypeIDDictionary; }

// Compares two containers of the same type with a work list instead of
// recursion, so that any depth of nesting is safe. Dictionary keys are found
// with CFEqual on the keys themselves (keys are rarely containers).
bool ContainersEqual(CFTypeRef a, CFTypeRef b) {
  std::vector<std::pair<CFTypeRef, CFTypeRef>> work{{a, b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x == y) continue;
    CFTypeID type = x->CFInternalTypeID();
    if (type != y->CFInternalTypeID()) return false;
    if (!IsContainer(type)) {
      // Safe from endless recursion because containers never get here; their CFInternalEqual calls
      // CFEqual, which would come back to this function.
      if (!x->CFInternalEqual(y)) return false;
      continue;
    }
    if (type == cf::kTypeIDArray) {
      const auto& xs = static_cast<const cf::Array*>(x)->fValues;
      const auto& ys = static_cast<const cf::Array*>(y)->fValues;
      if (xs.size() != ys.size()) return false;
      // Sizes are known to match, so ys can be indexed by the same i. Pairs are only queued here
      // and compared on later rounds.
      for (size_t i = 0; i < xs.size(); ++i) work.emplace_back(xs[i].get(), ys[i].get());
    } else {
      const auto& xm = static_cast<const cf::Dictionary*>(x)->fMap;
      const auto& ym = static_cast<const cf::Dictionary*>(y)->fMap;
      if (xm.size() != ym.size()) return false;
      for (const auto& [key, value] : xm) {
        // Equal sizes plus finding each key of x in y is enough, as keys within one map are
        // distinct.
        auto found = ym.find(key);
        if (found == ym.end()) return false;
        work.emplace_back(value, found->second);
      }
    }
  }
  return true;
}

}  // namespace

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
  if (cf1 == nullptr || cf2 == nullptr) return false;
  if (cf1 == cf2) return true;
  CFTypeID type = cf1->CFInternalTypeID();
  // The concrete CFInternalEqual methods cast the other object without checking, so differing
  // types must be turned away first.
  if (type != cf2->CFInternalTypeID()) return false;
  if (IsContainer(type)) return ContainersEqual(cf1, cf2);
  return cf1->CFInternalEqual(cf2);
}

CFHashCode CFHash(CFTypeRef cf) {
  CF_ASSERT(cf != nullptr);
  return cf->CFInternalHash();
}

CFOwned<CFStringRef> CFCopyDescription(CFTypeRef cf) {
  CF_ASSERT(cf != nullptr);
  std::string text;
  cf->CFInternalDescribe(text, 0);
  CFOwned<CFStringRef> result = cf::StringCreate(text);
  CF_ASSERT(result);
  return result;
}

CFOwned<CFStringRef> CFCopyTypeIDDescription(CFTypeID typeID) {
  const char* name = nullptr;
  switch (typeID) {
    case cf::kTypeIDString: name = "CFString"; break;
    case cf::kTypeIDNumber: name = "CFNumber"; break;
    case cf::kTypeIDBoolean: name = "CFBoolean"; break;
    case cf::kTypeIDData: name = "CFData"; break;
    case cf::kTypeIDDate: name = "CFDate"; break;
    case cf::kTypeIDArray: name = "CFArray"; break;
    case cf::kTypeIDDictionary: name = "CFDictionary"; break;
    case cf::kTypeIDURL: name = "CFURL"; break;
    case cf::kTypeIDBundle: name = "CFBundle"; break;
    case cf::kTypeIDUUID: name = "CFUUID"; break;
    case cf::kTypeIDRunLoop: name = "CFRunLoop"; break;
    case cf::kTypeIDRunLoopSource: name = "CFRunLoopSource"; break;
    default: return nullptr;
  }
  return cf::StringCreate(name);
}
