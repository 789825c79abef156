// Positions in a list, found again by a text key each one has: an
// open-addressing table with linear probing, at most half full, in one
// allocation. A list of 100,000 entries costs one vector, not a node each.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

inline constexpr size_t kNoPosition = ~size_t{0};

// key_of(i) answers the key of position i, the same for as long as the table
// is used. At most `count` positions may be added.
template <class KeyOf>
class IndexTable {
 public:
  IndexTable(size_t count, KeyOf key_of) : key_of_(std::move(key_of)) {
    size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    slots_.assign(slots, kNoPosition);
  }

  // The first position added with key, or kNoPosition.
  size_t find(std::string_view key) const { return slots_[slot_of(key)]; }

  // Adds position i unless a position with its key is there already;
  // answers the one that is there now (i when it is the first).
  size_t add(size_t i) {
    size_t& slot = slots_[slot_of(key_of_(i))];
    if (slot == kNoPosition) slot = i;
    return slot;
  }

 private:
  size_t slot_of(std::string_view key) const {
    const size_t mask = slots_.size() - 1;
    size_t s = std::hash<std::string_view>{}(key) & mask;
    while (slots_[s] != kNoPosition && key_of_(slots_[s]) != key) s = (s + 1) & mask;
    return s;
  }

  KeyOf key_of_;
  std::vector<size_t> slots_;  // a position, or kNoPosition
};

}  // namespace qm
