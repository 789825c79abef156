/*
 * Reads the system wall clock and truncates it to whole seconds since the epoch.
 */
#include "base/clock.h"

#include <chrono>

namespace qm {

uint64_t seconds_now() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace qm
