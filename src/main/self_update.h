// Replacing the running launcher with a newer published one.
#pragma once

#include <optional>
#include <string>

#include "main/host.h"
#include "base/json.h"
#include "main/reply.h"
#include "remote/channel.h"

namespace qm {

// The `self_update` command: true when the new launcher has been started and
// this one is about to exit, false when none newer is published.
Reply self_update(Host& host, const Channel& channel);

// The same for a decoded channel entry, against the given running version and
// server address.
Reply update_launcher(Host& host, const std::optional<LauncherInfo>& launcher,
                      const std::string& running_version, const std::string& base);

}  // namespace qm
