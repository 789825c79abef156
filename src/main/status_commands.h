// The screen's picture of the launcher and the commands that change settings.
#pragma once

#include <string>

#include "main/app_state.h"
#include "main/json.h"
#include "main/reply.h"

namespace qm {

inline constexpr const char* kLauncherVersion = "1.0.7";

Json get_status(AppState& app);
Reply set_install_dir(AppState& app, const std::string& path);
Reply set_close_on_launch(AppState& app, bool value);
Reply set_pack_wanted(AppState& app, const std::string& id, bool wanted);
Reply cancel_sync(AppState& app);

// 1 to 64 of a-z, 0-9, "_" and "-": the id later names files.
bool valid_pack_id(const std::string& id);

}  // namespace qm
