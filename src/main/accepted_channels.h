// The newest signed channel the launcher has accepted, per channel name, so
// that a replayed older channel (which could roll players back to a build
// with a known hole) is refused. Kept in a small file beside the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace qm {

// The issue time last accepted for channel; nothing when none was.
std::optional<uint64_t> accepted_issue_time(const std::string& channel);
// Remembers a newer issue time, never one later than the local clock;
// answers the error text of a failed write.
Error remember_issue_time(const std::string& channel, uint64_t issued);

}  // namespace qm
