// What removing an item's recorded files does: only files no other item
// names go, and with them the folders they leave empty.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "base/error.h"

namespace qm {

class RealFolders;

// The files every other installed item names, in normalised spelling with
// letter case folded (one key per file, so that Data/a.pak, Data\a.pak and
// data/A.PAK protect each other: on Windows they are one file).
std::set<std::string> files_of_other_items(const std::filesystem::path& install_dir,
                                           const std::string& id);
// Deletes the item's files that no other item names, and its record. Never
// fails; a record that cannot be read is left as it is, with its files.
void remove_item(const std::filesystem::path& install_dir, const std::string& id);
void prune_empty_parents(const std::filesystem::path& install_dir,
                         const std::filesystem::path& folder);
// Deletes the file at a normalised path that a record names, then the folders
// this left empty. Skipped when its folders pass through a link, or when a
// folder stands there. Answers the system's error when the file is there and
// would not go.
Error remove_recorded_file(const std::filesystem::path& install_dir, const std::string& norm,
                           RealFolders& folders);

}  // namespace qm
