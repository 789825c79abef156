// quillmarsh-cli's arguments, and the player's side of it: install, update,
// repair, play and the pack choices from a terminal, through the same commands
// the screen calls.
#pragma once

#include <functional>
#include <string>

#include "base/json.h"

namespace qm {

// Exit statuses besides 0 (done) and 1 (failed).
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPaused = 130;

// Runs one bridge command for "quillmarsh-cli call"; answers the exit status.
using BridgeCall = std::function<int(const std::string& name, const Json& args)>;

// Runs "quillmarsh-cli VERB ...": the usage, the version, a player verb, or
// "call" handed to call with its arguments read. Answers the exit status.
int run_cli(int argc, char** argv, const BridgeCall& call);

}  // namespace qm
