// Keeps two processes' jobs out of one install folder: a sync, a pack removal
// and an uninstall each hold the lock file of the state folder while they run.
#pragma once

#include <filesystem>
#include <string>

#include "platform/file.h"

namespace qm {

// Takes the lock into *lock, without waiting: kBusy while another job holds
// it, the system's error when the lock file cannot be made, the refusal of a
// state folder that is a link or no folder (legacy_state.h). With create,
// the state folder is made first, the install folder included; without, a
// folder with no state folder answers kHeld with nothing held, since there
// is nothing in it to change.
Result<platform::FileLock::Outcome> lock_state(const std::filesystem::path& install_dir,
                                               bool create, platform::FileLock& lock);

// Whether another job holds the folder now: a look, not a claim (the lock is
// let go at once). False when there is nothing to hold or it cannot be tried;
// the job itself then tells why.
bool state_in_use(const std::filesystem::path& install_dir);

}  // namespace qm
