// An earlier release kept its state folder under another name.
#pragma once

#include <filesystem>

namespace qm {

// Renames the earlier release's state folder to the current one, unless the
// current one already stands there. Called wherever a folder is first used.
void move_legacy_state(const std::filesystem::path& install_dir);

}  // namespace qm
