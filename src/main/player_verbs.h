// What quillmarsh-cli's player verbs do, through the same commands the screen
// calls. Each answers the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qm {

// Exit statuses besides 0 (done) and 1 (failed).
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPaused = 130;

// A refusal of this tool's own, already in the player's words, on stderr;
// one line, its controls escaped like any outside text.
int refused(const std::string& text, int code = 1);

int cmd_status();
// limit: bytes a second for this run, in place of the setting.
int cmd_install(std::optional<uint64_t> limit = std::nullopt);
int cmd_repair();
int cmd_play();
int cmd_packs();
// "pack add ID" or "pack remove ID"; removing installed files asks first unless yes.
int cmd_pack(const std::string& id, bool add, bool yes);
// Asks first unless yes.
int cmd_uninstall(bool yes);
int cmd_set_dir(const std::string& dir);

}  // namespace qm
