// The wall clock, as signatures date themselves.
#pragma once

#include <cstdint>

namespace qm {

// Whole seconds since 1970-01-01 UTC.
uint64_t seconds_now();

}  // namespace qm
