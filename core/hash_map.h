// The applier's one kind of map: a hash table of names (or numbers) to
// values, for the sets a run keeps (the folders a pass saw, the findings of
// earlier passes, the files a test pass made, the places of the entries).
// Inserts and look-ups take amortised constant time, for the longest file
// lists, in far less code than the standard's ordered map brings into every
// self-applying patch (its tree balancing, and an instantiation per kind).
// Open addressing with linear probing; an erased slot stays taken until the
// table is made again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vemtra {

// FNV-1a of the bytes.
inline size_t HashBytes(const void* bytes, size_t count) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < count; ++i) hash = (hash ^ static_cast<const uint8_t*>(bytes)[i]) * 16777619u;
  return hash;
}
inline size_t HashKey(const std::string& key) { return HashBytes(key.data(), key.size()); }
inline size_t HashKey(int32_t key) { return HashBytes(&key, sizeof key); }

template <typename Key, typename Value>
class HashMap {
 public:
  // The value of `key`, or null; good until the next insert.
  Value* Find(const Key& key) {
    if (count_ == 0) return nullptr;
    Slot& slot = SlotOf(key);
    return slot.state == Full ? &slot.value : nullptr;
  }
  bool Contains(const Key& key) const { return const_cast<HashMap*>(this)->Find(key) != nullptr; }
  // Adds `key` with `value` unless it is there: its value, and whether it was added.
  std::pair<Value*, bool> Insert(Key key, Value value) {
    if ((used_ + 1) * 4 > capacity_ * 3) Rebuild();
    Slot& slot = SlotOf(key);
    if (slot.state == Full) return {&slot.value, false};
    slot = {std::move(key), std::move(value), Full};
    ++count_;
    ++used_;
    return {&slot.value, true};
  }
  // The value of `key`, added as Value() where it is missing.
  Value& operator[](const Key& key) { return *Insert(key, Value()).first; }
  void Erase(const Key& key) {
    if (count_ == 0) return;
    Slot& slot = SlotOf(key);
    if (slot.state != Full) return;
    slot = {Key(), Value(), Erased};
    --count_;
  }
  size_t size() const { return count_; }
  void clear() {
    slots_.reset();
    capacity_ = count_ = used_ = 0;
  }
  // The keys, in ascending order.
  std::vector<const Key*> SortedKeys() const {
    std::vector<const Key*> keys;
    keys.reserve(count_);
    for (size_t i = 0; i < capacity_; ++i)
      if (slots_[i].state == Full) keys.push_back(&slots_[i].key);
    // A heap sort: of the standard's sorts the one with the least code.
    const auto less = [](const Key* a, const Key* b) { return *a < *b; };
    std::make_heap(keys.begin(), keys.end(), less);
    std::sort_heap(keys.begin(), keys.end(), less);
    return keys;
  }

 private:
  enum State : uint8_t { Empty, Full, Erased };
  struct Slot {
    Key key{};
    Value value{};
    State state = Empty;
  };

  // The slot that holds `key`, else the empty one its search ends at.
  Slot& SlotOf(const Key& key) {
    for (size_t i = HashKey(key);; ++i) {
      Slot& slot = slots_[i & (capacity_ - 1)];
      if (slot.state == Empty || (slot.state == Full && slot.key == key)) return slot;
    }
  }
  // Made again, without the erased slots, at least twice as large as what it holds.
  void Rebuild() {
    size_t capacity = 16;
    while (capacity < (count_ + 1) * 2) capacity *= 2;
    std::unique_ptr<Slot[]> old(new Slot[capacity]);
    std::swap(old, slots_);
    const size_t oldCapacity = std::exchange(capacity_, capacity);
    used_ = count_;
    for (size_t i = 0; i < oldCapacity; ++i)
      if (old[i].state == Full) SlotOf(old[i].key) = std::move(old[i]);
  }

  std::unique_ptr<Slot[]> slots_;
  size_t capacity_ = 0;  // a power of two, or 0
  size_t count_ = 0;     // full slots
  size_t used_ = 0;      // full and erased slots
};

}  // namespace vemtra
