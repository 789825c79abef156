// What every program of the launcher does before its first command.
#pragma once

#include <filesystem>
#include <memory>

#include "main/app_state.h"

namespace qm {

// The program's path with its extension replaced (or added): "old" for the
// copy a self-update set aside, "new" for the one it is about to put in place.
std::filesystem::path sibling_with_extension(const std::filesystem::path& exe, const char* ext);

// Deletes the executable a previous self-update set aside, loads the settings,
// moves an earlier release's state folder into place and makes the one
// application state. Never fails: a settings file that cannot be read is kept
// in the state, for the commands to answer.
std::unique_ptr<AppState> start_up();

}  // namespace qm
