// The player's side of quillmarsh-cli: install, update, repair, play and the
// pack choices from a terminal, through the same commands the screen calls.
#pragma once

namespace qm {

// Exit statuses besides 0 (done) and 1 (failed).
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPaused = 130;

// Runs "quillmarsh-cli VERB ..." for every verb but "call"; extra_help is
// shown after the player commands' own help. Answers the exit status.
int run_player_command(int argc, char** argv, const char* extra_help);

}  // namespace qm
