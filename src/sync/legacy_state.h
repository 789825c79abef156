// The state folder's name in the install folder: an earlier release kept it
// under another one, and neither is ever reached through a link.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace qm {

// "bad_state_dir|PATH" when something other than a folder stands at path (a
// link to one included); success when nothing is there.
Error refuse_unless_folder(const std::filesystem::path& path);

// The same for the state folder of install_dir or, while it is absent, for
// the earlier release's folder that would move into its place. Nothing is
// read, written, moved or removed through such a name.
Error state_dir_refusal(const std::filesystem::path& install_dir);

// Renames the earlier release's state folder to the current one, unless the
// current one already stands there or the refusal above holds. Called
// wherever a folder is first used.
void move_legacy_state(const std::filesystem::path& install_dir);

}  // namespace qm
