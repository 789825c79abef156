// Taking installed content away again: one pack, or the whole game.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace qm {

// Deletes the pack's files that no other item names, and its record.
// Answers "bad_manifest|pack", "busy" while another process's job holds the
// folder, "bad_state_dir|PATH" for a state folder that is a link, or
// "record_unreadable|PATH|REASON" while any record cannot be read.
Error remove_pack_files(const std::filesystem::path& install_dir, const std::string& id);
// Deletes every recorded file of the game and its packs, the state folder and
// the folders those deletions left empty; the player's own files and folders
// stay. Answers "busy", "bad_state_dir|PATH", "record_unreadable|PATH|REASON"
// (nothing is removed while any record cannot be read) or "not_installed".
Error uninstall(const std::filesystem::path& install_dir);

}  // namespace qm
