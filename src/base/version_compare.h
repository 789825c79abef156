// How the launcher decides that a published launcher is newer than itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// The version cut at ".", "-" and "+"; a piece that is not a plain decimal
// number fitting 64 bits counts as 0 ("1.0.8-rc1" gives 1, 0, 8, 0).
std::vector<uint64_t> version_numbers(const std::string& version);

// Compared piece by piece from the left, a missing piece counting as 0.
bool is_newer_version(const std::string& candidate, const std::string& current);

}  // namespace qm
