// File contents shaped like a game's: noise that does not compress, and
// records that do, the same bytes on every machine for a seed.
#pragma once

#include <cstdint>
#include <string>

namespace qm::test {

// xorshift64 bytes.
inline std::string noise(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// Numbered text records with a little noise in each: compresses to about a third.
inline std::string records(size_t n, uint64_t seed) {
  std::string s;
  s.reserve(n + 64);
  for (uint64_t i = 0; s.size() < n; ++i)
    s += "entity " + std::to_string(i) + " pos " + noise(3, seed + i) + " state idle\n";
  s.resize(n);
  return s;
}

}  // namespace qm::test
