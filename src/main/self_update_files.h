// The files beside the launcher's own during a self-update and after it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace qm {

// Where a self-update writes the new launcher before it takes exe's place:
// exe with the extension "new", which is added instead when exe already has it.
std::filesystem::path new_launcher_path(const std::filesystem::path& exe);
// Where the launcher it replaced stays until the next start: the same with "old".
std::filesystem::path old_launcher_path(const std::filesystem::path& exe);

// Puts program at exe with one rename, once the launcher there also has the
// old path as its name: exe names a whole launcher at every moment, however
// the process ends.
Error swap_in_launcher(const std::filesystem::path& exe, std::string_view program);
// Puts the launcher kept at the old path back at exe, with one rename.
Error put_back_launcher(const std::filesystem::path& exe);

// At start-up: deletes the old and new paths that a self-update, finished or
// not, left beside exe. Failures are ignored.
void clear_update_leftovers(const std::filesystem::path& exe);

}  // namespace qm
