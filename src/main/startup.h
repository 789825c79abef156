// What every program of the launcher does before its first command.
#pragma once

#include <filesystem>
#include <memory>

#include "main/app_state.h"

namespace qm {

// Deletes what a previous self-update left beside the program, loads the
// settings, moves an earlier release's state folder into place and makes the
// one application state. Never fails: a settings file that cannot be read is kept
// in the state, for the commands to answer.
std::unique_ptr<AppState> start_up();

}  // namespace qm
