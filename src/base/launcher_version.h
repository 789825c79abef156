// The launcher's own version: sent to the server and compared with the
// published launcher's.
#pragma once

namespace qm {

inline constexpr const char* kLauncherVersion = "1.0.7";

}  // namespace qm
