// Positions in a list, found again by a text key each one has: an
// open-addressing table with linear probing, at most half full, in one
// allocation. A list of 100,000 entries costs one vector, not a node each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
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
    if (count >= kEmpty) throw std::length_error("too many positions for an index table");
    size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    slots_.assign(slots, kEmpty);
  }

  // The first position added with key, or kNoPosition.
  size_t find(std::string_view key) const { return position(slots_[slot_of(key)]); }

  // Adds position i unless a position with its key is there already;
  // answers the one that is there now (i when it is the first).
  size_t add(size_t i) {
    uint32_t& slot = slots_[slot_of(key_of_(i))];
    if (slot == kEmpty) slot = static_cast<uint32_t>(i);
    return slot;
  }

 private:
  // Positions are kept in 32 bits: half the room of a size_t, for a table
  // that is at least twice as long as the list.
  static constexpr uint32_t kEmpty = ~uint32_t{0};
  static size_t position(uint32_t slot) { return slot == kEmpty ? kNoPosition : slot; }

  size_t slot_of(std::string_view key) const {
    const size_t mask = slots_.size() - 1;
    size_t s = std::hash<std::string_view>{}(key) & mask;
    while (slots_[s] != kEmpty && key_of_(slots_[s]) != key) s = (s + 1) & mask;
    return s;
  }

  KeyOf key_of_;
  std::vector<uint32_t> slots_;  // a position, or kEmpty
};

}  // namespace qm
