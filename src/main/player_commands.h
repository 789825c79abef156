// The player's side of quillmarsh-cli: install, update, repair, play and the
// pack choices from a terminal, through the same commands the screen calls.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace qm {

// Exit statuses besides 0 (done) and 1 (failed).
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPaused = 130;

// Runs "quillmarsh-cli VERB ..." for every verb but "call"; extra_help is
// shown after the player commands' own help. Answers the exit status.
int run_player_command(int argc, char** argv, const char* extra_help);

// One unit of an install: the game (item "") or one pack.
struct Step {
  std::string item;
  std::string manifest;
  std::string label;
  uint64_t size = 0;
};

// What the screen would install or update now, in its order: the game first
// when its installed version differs from the published one, then each
// published pack that is wanted and not at its published version.
// status is get_status's answer, channel fetch_channel's.
std::vector<Step> pending_steps(const Json& status, const Json& channel);
// The game and every published pack installed in any version, to be checked again.
std::vector<Step> repair_steps(const Json& status, const Json& channel);

}  // namespace qm
