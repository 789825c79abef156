// The commands that change what is installed: they hold the busy flag, read
// the settings and hand the work to the sync engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/host.h"
#include "main/reply.h"
#include "main/app_state.h"

namespace qm {

// Answers null when the item is complete and recorded.
// limit: bytes a second for this run, in place of the setting.
Reply sync_item(AppState& app, Host& host, const std::string& item, const std::string& manifest,
                bool repair, std::optional<uint64_t> limit = std::nullopt);
// What sync_item would fetch and write now, without changing anything:
// {"download": BYTES, "write": BYTES}. Needs no busy flag: it only reads.
Reply update_size(AppState& app, const std::string& item, const std::string& manifest);
// Removes the pack's files and forgets the pack in the settings.
Reply remove_pack(AppState& app, const std::string& id);
Reply uninstall_game(AppState& app);

}  // namespace qm
