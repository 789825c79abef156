// A property that does not hold is a finding: the run stops and says which.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qm::fuzz {

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

}  // namespace qm::fuzz
