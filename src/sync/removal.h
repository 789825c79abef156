// Taking installed content away again: one pack, or the whole game.
#pragma once

#include <filesystem>
#include <string>

#include "main/app_state.h"
#include "main/reply.h"

namespace qm {

// Deletes the pack's files that no other item names and forgets the pack in
// the settings.
Reply remove_pack(AppState& app, const std::string& id);
// Deletes every recorded file of the game and its packs, the state folder and
// the folders left empty; the player's own files stay.
Reply uninstall_game(AppState& app);

// Removes every empty folder below root, deepest first, then root itself when
// it has become empty. Links are never followed or removed.
void prune_empty_folders(const std::filesystem::path& root);

}  // namespace qm
