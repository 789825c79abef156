// Starting the installed game.
#pragma once

#include <optional>

#include "main/app_state.h"
#include "main/host.h"
#include "main/reply.h"
#include "main/vc_runtime.h"

namespace qm {

// Provides the runtime at `runtime` first (nothing: none is needed), then
// starts the game's program detached, and asks the application to exit when
// the player chose so.
Reply launch_game(AppState& app, Host& host, const std::optional<VcRuntimePlace>& runtime);

}  // namespace qm
