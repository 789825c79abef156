// The screen's picture of the launcher and the commands that change settings.
#pragma once

#include <optional>
#include <string>

#include "main/app_state.h"
#include "base/json.h"
#include "main/reply.h"
#include "remote/channel.h"

namespace qm {

// Three members come only when there is something to tell: "settings_error",
// the error of a settings file that could not be read, "refused_install_dir",
// the stored install folder the default stands in for, and "record_error",
// the error of the first install record that is there but cannot be read
// (the version or packs it would tell are then left out).
Json get_status(AppState& app);
Reply set_install_dir(AppState& app, const std::string& path);
Reply set_close_on_launch(AppState& app, bool value);
// kib: the cap on the download rate in KiB a second; 0 for none.
Reply set_download_limit(AppState& app, uint64_t kib);
Reply set_pack_wanted(AppState& app, const std::string& id, bool wanted);
Reply cancel_sync(AppState& app);
// The channel named in the settings, normalised; with release keys, only a
// signed one no older than the last accepted. Kept as the app's channel.
Reply fetch_channel(AppState& app);
// The channel whose launcher a self-update may install: the page's, or with
// release keys the last signed one fetch_channel accepted (nothing before it).
std::optional<Channel> launcher_channel(AppState& app, const Json& from_page);

}  // namespace qm
