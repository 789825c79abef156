/*
 * Checks a proposed pack id against a length limit of 64 and a small lower-case character set.
 */
#include "base/pack_id.h"

#include <algorithm>

namespace qm {

bool valid_pack_id(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

}  // namespace qm
