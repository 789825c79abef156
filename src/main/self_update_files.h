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
// the process ends. Where a running program's file cannot be replaced, that
// launcher moves to the old path first, and program follows it to exe.
Error swap_in_launcher(const std::filesystem::path& exe, std::string_view program);
// Puts the launcher kept at the old path back at exe, with one rename.
Error put_back_launcher(const std::filesystem::path& exe);

// At start-up, where a running program's file cannot be replaced (Windows):
// a launcher killed between the swap's two renames left no program at its
// path, itself at the old path (where a shortcut's search for its moved
// target finds it) and the new launcher whole at the new path, written before
// the first rename. Started as self from the old path, it moves the new one
// to the program's path. Failures are ignored.
void finish_interrupted_swap(const std::filesystem::path& self);

// At start-up: deletes the old and new paths that a self-update, finished or
// not, left beside exe. Failures are ignored.
void clear_update_leftovers(const std::filesystem::path& exe);

}  // namespace qm
