// quillmarsh-cli's arguments: the player's verbs (install, update, repair,
// play and the pack choices from a terminal), the usage and "call".
#pragma once

#include <functional>
#include <string>

#include "base/json.h"

namespace qm {

// Runs one bridge command for "quillmarsh-cli call"; answers the exit status.
using BridgeCall = std::function<int(const std::string& name, const Json& args)>;

// Runs "quillmarsh-cli VERB ...": the usage, the version, a player verb, or
// "call" handed to call with its arguments read. Answers the exit status.
int run_cli(int argc, char** argv, const BridgeCall& call);

}  // namespace qm
