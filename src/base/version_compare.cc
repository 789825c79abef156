/*
 * Turns version strings into lists of numbers and compares them. version_numbers cuts the text at
 * the separators and piece_value turns each piece into a number. is_newer_version then walks both
 * lists from the left.
 */
#include "base/version_compare.h"

#include <algorithm>
#include <charconv>

namespace qm {

namespace {

uint64_t piece_value(const std::string& piece) {
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return 0;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  // from_chars reports out of range for a number above 64 bits, so "99999999999999999999" counts
  // as 0 instead of wrapping.
  return ec == std::errc() && end == piece.data() + piece.size() ? v : 0;
}

}  // namespace

std::vector<uint64_t> version_numbers(const std::string& version) {
  std::vector<uint64_t> numbers;
  std::string piece;
  for (char c : version) {
    if (c == '.' || c == '-' || c == '+') {
      numbers.push_back(piece_value(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  numbers.push_back(piece_value(piece));
  return numbers;
}

bool is_newer_version(const std::string& candidate, const std::string& current) {
  std::vector<uint64_t> a = version_numbers(candidate);
  std::vector<uint64_t> b = version_numbers(current);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    uint64_t x = i < a.size() ? a[i] : 0;
    uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace qm
