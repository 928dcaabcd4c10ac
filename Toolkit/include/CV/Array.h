// CV::Array<T>: a growable array of plain values in one relocatable block.
//
// The block holds an 8-byte header (a 32-bit share count: how many further
// arrays use this block, 0 when it belongs to one array alone; then 32
// reserved bits, 0) and the elements, index 0 first, with no gaps. It is
// sized exactly: 8 + count * sizeof(T) bytes, so every Append and Delete
// resizes it by one element. Copying an array shares the block; a writer
// first takes a private copy (CloneStorageIfNecessary), so sharers never see
// each other's changes.
//
// Elements are copied bit for bit and never destroyed; compare with ==.
// Failures throw the Memory Manager's error as a long and leave the array as
// it was. Every element access holds a CV::HandleLocker on the block.
//
// Threading: one thread at a time per array (and per shared block).
#pragma once

#include <CV/Base.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace CV {

template <typename T>
class Array {
  static_assert(std::is_trivially_copyable_v<T>, "elements are copied bit for bit");

 public:
  // Walk callback: true to go on with the next (lower) index.
  using ForEachCallback = bool (*)(Array& array, unsigned long index, T& element,
                                   unsigned long refcon);

  // The marker left in the storage field of a destroyed array.
  static constexpr std::uintptr_t kDestroyedMarker = 0x68F168F1u;
  static constexpr long kHeaderSize = 8;

  Array() : fStorage(NewHandleInDefaultHeap(kHeaderSize, true)), fCount(0) {}

  // Shares other's block.
  Array(const Array& other) : fStorage(other.fStorage), fCount(other.fCount) {
    HandleLocker lock(fStorage);
    Header()->fShareCount += 1;
  }
  Array& operator=(const Array&) = delete;

  ~Array() {
    {
      HandleLocker lock(fStorage);
      if (Header()->fShareCount != 0) {
        Header()->fShareCount -= 1;
        fStorage = nullptr;
      }
    }
    if (fStorage != nullptr) {
      if (fCount != 0) {
        HandleLocker lock(fStorage);
        fCount = 0;  // the elements need no destruction
      }
      DisposeHandle(fStorage);
    }
    // Written through a volatile lvalue so that the store survives: a stale
    // pointer to a destroyed array then shows the marker, not a block.
    *static_cast<Handle volatile*>(&fStorage) = reinterpret_cast<Handle>(kDestroyedMarker);
  }

  // Adds a copy of x at the end; returns its index (the old count).
  unsigned long Append(const T& x) {
    CloneStorageIfNecessary();
    SetHandleSize(fStorage, kHeaderSize + static_cast<long>(fCount + 1) * ElementSize());
    ThrowIfErrorFunc(static_cast<long>(MemError()));
    HandleLocker lock(fStorage);
    std::memcpy(Elements() + fCount, &x, sizeof(T));
    return fCount++;
  }

  // Removes the element at index (below the count); later ones move down.
  void Delete(unsigned long index) {
    CloneStorageIfNecessary();
    HandleLocker lock(fStorage);
    static const char kNothing = 0;
    const long result = Munger(fStorage, kHeaderSize + static_cast<long>(index) * ElementSize(),
                               nullptr, ElementSize(), &kNothing, 0);
    if (result < 0) ThrowErrorFunc(result);
    fCount -= 1;
  }

  // A copy of the element at index (below the count).
  T operator[](unsigned long index) const {
    HandleLocker lock(fStorage);
    T copy;
    std::memcpy(&copy, ConstElements() + index, sizeof(T));
    return copy;
  }

  bool Contains(const T& x) const {
    HandleLocker lock(fStorage);
    for (unsigned long i = fCount; i-- > 0;) {
      if (ConstElements()[i] == x) return true;
    }
    return false;
  }

  // Calls callback for the elements from the last to the first until it
  // returns false. A refcon of 0 is replaced by the array's address. A
  // callback that throws ends the walk; the block is unlocked on the way out.
  void ForEach(ForEachCallback callback, unsigned long refcon) {
    if (refcon == 0) refcon = reinterpret_cast<unsigned long>(this);
    HandleLocker lock(fStorage);
    for (unsigned long i = fCount; i-- > 0;) {
      if (!callback(*this, i, Elements()[i], refcon)) break;
    }
  }

  // Gives the array a private block if its block is shared.
  void CloneStorageIfNecessary() {
    if (ConstHeader()->fShareCount == 0) return;
    const HandleAllocator allocate = DeduceHandleAllocator(fStorage);
    Handle fresh = allocate(kHeaderSize + static_cast<long>(fCount) * ElementSize(), false);
    try {
      HandleLocker lockOld(fStorage);
      HandleLocker lockNew(fresh);
      T* to = reinterpret_cast<T*>(*fresh + kHeaderSize);
      for (unsigned long i = fCount; i-- > 0;) std::memcpy(to + i, Elements() + i, sizeof(T));
      auto* freshHeader = reinterpret_cast<StorageHeader*>(*fresh);
      freshHeader->fShareCount = 0;
      freshHeader->fReserved = 0;
      Header()->fShareCount -= 1;
    } catch (...) {
      DisposeHandle(fresh);
      throw;
    }
    fStorage = fresh;
  }

  unsigned long GetCount() const { return fCount; }
  // The storage block, for inspection; the array keeps owning it.
  Handle GetStorage() const { return fStorage; }

 private:
  struct StorageHeader {
    UInt32 fShareCount;
    UInt32 fReserved;
  };
  static_assert(sizeof(StorageHeader) == kHeaderSize);

  static constexpr long ElementSize() { return static_cast<long>(sizeof(T)); }
  StorageHeader* Header() { return reinterpret_cast<StorageHeader*>(*fStorage); }
  const StorageHeader* ConstHeader() const {
    return reinterpret_cast<const StorageHeader*>(*fStorage);
  }
  T* Elements() { return reinterpret_cast<T*>(*fStorage + kHeaderSize); }
  const T* ConstElements() const { return reinterpret_cast<const T*>(*fStorage + kHeaderSize); }

  Handle fStorage;  // never null while the array lives
  UInt32 fCount;
};

}  // namespace CV
