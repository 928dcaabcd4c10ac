// Arrays of retained objects.

#include "CFObjects.h"

// Keeps an array as a vector of owning handles in cf::Array, with fMutable and fCapacity ruling
// whether and how far it may change. The cf functions take handles the caller already owns and
// move them in, while the CFArray functions take borrowed pointers and retain them. The public
// functions reach an existing array through AsArray or AsMutableArray, which check its type and,
// for changes, its mutability. A capacity of 0 means no limit.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0};

namespace cf {

// Containers compare through CFEqual, which walks nested containers without
// recursion.
bool Array::CFInternalEqual(CFTypeRef other) const { return CFEqual(this, other); }

void Array::CFInternalDescribe(std::string& out, int indent) const {
  out += "(\n";
  for (size_t i = 0; i < fValues.size(); ++i) {
    AppendIndent(out, indent + 1);
    AppendDescription(out, fValues[i].get(), indent + 1);
    // Each element but the last gets a comma, so an empty array prints just its two brackets on
    // separate lines.
    out += i + 1 < fValues.size() ? ",\n" : "\n";
  }
  AppendIndent(out, indent);
  out += ')';
}

// Moves the vector into the array, so the references change owner without their counts changing.
// An empty handle fails the assertion, because comparison later calls through the elements without
// a null test.
CFOwned<CFArrayRef> ArrayCreate(std::vector<CFOwned<CFTypeRef>> values) {
  for (const auto& v : values) CF_ASSERT(v);
  return CFOwned<CFArrayRef>::adopt(new Array(std::move(values), false, 0));
}

CFOwned<CFMutableArrayRef> ArrayCreateMutable(std::vector<CFOwned<CFTypeRef>> values) {
  for (const auto& v : values) CF_ASSERT(v);
  return CFOwned<CFMutableArrayRef>::adopt(new Array(std::move(values), true, 0));
}

// Consumes the caller's reference instead of adding one. It does not look at fMutable, so it also
// fills an array created immutable. CFArrayCreateCopy shares such an array rather than copying it,
// so appending after that shows in each holder's array.
void ArrayAppendOwned(CFArrayRef array, CFOwned<CFTypeRef> value) {
  CF_ASSERT_TYPE(array, kTypeIDArray);
  CF_ASSERT(value);
  auto* a = const_cast<Array*>(static_cast<const Array*>(array));
  CF_ASSERT(a->fCapacity == 0 || static_cast<CFIndex>(a->fValues.size()) < a->fCapacity);
  a->fValues.push_back(std::move(value));
}

bool ArrayIsMutable(CFArrayRef array) {
  CF_ASSERT_TYPE(array, kTypeIDArray);
  return static_cast<const Array*>(array)->fMutable;
}

// The span views the array's own vector, so it must not be used after the array grows, shrinks or
// is freed.
std::span<const CFOwned<CFTypeRef>> ArrayValues(CFArrayRef array) {
  CF_ASSERT_TYPE(array, kTypeIDArray);
  return static_cast<const Array*>(array)->fValues;
}

}  // namespace cf

namespace {
const cf::Array* AsArray(CFArrayRef array) {
  CF_ASSERT_TYPE(array, cf::kTypeIDArray);
  return static_cast<const cf::Array*>(array);
}
cf::Array* AsMutableArray(CFMutableArrayRef array) {
  CF_ASSERT_TYPE(array, cf::kTypeIDArray);
  auto* a = static_cast<cf::Array*>(array);
  CF_ASSERT(a->fMutable);
  return a;
}
// Turns borrowed pointers into owned handles, adding one reference per element. A null values
// pointer is accepted when count is 0, since the loop then never reads it.
std::vector<CFOwned<CFTypeRef>> RetainAll(const CFTypeRef* values, CFIndex count) {
  CF_ASSERT(count >= 0);
  CF_ASSERT(values != nullptr || count == 0);
  std::vector<CFOwned<CFTypeRef>> result;
  result.reserve(static_cast<size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    CF_ASSERT(values[i] != nullptr);
    result.push_back(CFOwned<CFTypeRef>::retain(values[i]));
  }
  return result;
}
}  // namespace

CFTypeID CFArrayGetTypeID() { return cf::kTypeIDArray; }

CFOwned<CFArrayRef> CFArrayCreate(CFAllocatorRef, const CFTypeRef* values, CFIndex numValues,
                                  const CFArrayCallBacks*) {
  return CFOwned<CFArrayRef>::adopt(new cf::Array(RetainAll(values, numValues), false, 0));
}

CFOwned<CFArrayRef> CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray) {
  const cf::Array* a = AsArray(theArray);
  if (!a->fMutable) return CFOwned<CFArrayRef>::retain(theArray);  // immutable: its own copy
  // The new array shares the same element objects; just the list of handles is separate, so later
  // changes to the source's list do not reach it.
  return CFOwned<CFArrayRef>::adopt(new cf::Array(a->fValues, false, 0));
}

CFOwned<CFMutableArrayRef> CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks*) {
  CF_ASSERT(capacity >= 0);
  return CFOwned<CFMutableArrayRef>::adopt(new cf::Array({}, true, capacity));
}

CFOwned<CFMutableArrayRef> CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray) {
  const cf::Array* a = AsArray(theArray);
  CF_ASSERT(capacity >= 0);
  // With 5 elements in the source, a capacity of 0 or of 5 and up is accepted, while 3 fails.
  CF_ASSERT(capacity == 0 || static_cast<size_t>(capacity) >= a->fValues.size());
  return CFOwned<CFMutableArrayRef>::adopt(new cf::Array(a->fValues, true, capacity));
}

CFIndex CFArrayGetCount(CFArrayRef theArray) { return static_cast<CFIndex>(AsArray(theArray)->fValues.size()); }

// The pointer is borrowed from the array. A caller that needs it after the element is removed must
// retain it first.
CFTypeRef CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  const cf::Array* a = AsArray(theArray);
  CF_ASSERT(idx >= 0 && static_cast<size_t>(idx) < a->fValues.size());
  return a->fValues[static_cast<size_t>(idx)].get();
}

void CFArrayAppendValue(CFMutableArrayRef theArray, CFTypeRef value) {
  cf::Array* a = AsMutableArray(theArray);
  CF_ASSERT(value != nullptr);
  // Tested before growing: with a capacity of 3, a third append finds size 2 and passes, a fourth
  // finds size 3 and fails.
  CF_ASSERT(a->fCapacity == 0 || static_cast<CFIndex>(a->fValues.size()) < a->fCapacity);
  a->fValues.push_back(CFOwned<CFTypeRef>::retain(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, CFTypeRef value) {
  cf::Array* a = AsMutableArray(theArray);
  CF_ASSERT(value != nullptr);
  // An index equal to the count is valid here and inserts at the end, unlike in
  // CFArrayRemoveValueAtIndex, where it must name an existing element.
  CF_ASSERT(idx >= 0 && static_cast<size_t>(idx) <= a->fValues.size());
  CF_ASSERT(a->fCapacity == 0 || static_cast<CFIndex>(a->fValues.size()) < a->fCapacity);
  a->fValues.insert(a->fValues.begin() + idx, CFOwned<CFTypeRef>::retain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, CFTypeRef value) {
  cf::Array* a = AsMutableArray(theArray);
  CF_ASSERT(value != nullptr);
  CF_ASSERT(idx >= 0 && static_cast<size_t>(idx) <= a->fValues.size());
  if (static_cast<size_t>(idx) == a->fValues.size()) {  // one past the end appends
    // Capacity matters just on this branch, as replacing an element leaves the count alone and
    // works on a full array.
    CF_ASSERT(a->fCapacity == 0 || static_cast<CFIndex>(a->fValues.size()) < a->fCapacity);
    a->fValues.push_back(CFOwned<CFTypeRef>::retain(value));
    return;
  }
  a->fValues[static_cast<size_t>(idx)] = CFOwned<CFTypeRef>::retain(value);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
  cf::Array* a = AsMutableArray(theArray);
  CF_ASSERT(idx >= 0 && static_cast<size_t>(idx) < a->fValues.size());
  a->fValues.erase(a->fValues.begin() + idx);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) { AsMutableArray(theArray)->fValues.clear(); }

// Searches linearly over a half-open range: location 2 with length 3 looks at indexes 2, 3 and 4.
// An empty range gives false, and so does a null value, because CFEqual treats null as equal to
// nothing.
Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, CFTypeRef value) {
  const cf::Array* a = AsArray(theArray);
  CF_ASSERT(range.location >= 0 && range.length >= 0 &&
            static_cast<size_t>(range.location + range.length) <= a->fValues.size());
  for (CFIndex i = range.location; i < range.location + range.length; ++i)
    if (CFEqual(a->fValues[static_cast<size_t>(i)].get(), value)) return true;
  return false;
}
