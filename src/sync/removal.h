// Taking installed content away again: one pack, or the whole game.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qm {

// Deletes the pack's files that no other item names, and its record.
std::optional<std::string> remove_pack_files(const std::filesystem::path& install_dir,
                                             const std::string& id);
// Deletes every recorded file of the game and its packs, the state folder and
// the folders left empty; the player's own files stay.
std::optional<std::string> uninstall(const std::filesystem::path& install_dir);

// Removes every empty folder below root, deepest first, then root itself when
// it has become empty. Links are never followed or removed.
void prune_empty_folders(const std::filesystem::path& root);

}  // namespace qm
