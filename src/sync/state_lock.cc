/*
 * Takes the install folder's state lock, or only looks at it. lock_state refuses a bad state
 * folder, moves legacy state in, makes or checks the state folder, then tries its lock file;
 * state_in_use runs it without creating and drops its local lock.
 */
#include "sync/state_lock.h"

#include <system_error>

#include "platform/platform.h"
#include "sync/legacy_state.h"
#include "sync/records.h"

namespace qm {

Result<platform::FileLock::Outcome> lock_state(const std::filesystem::path& install_dir,
                                               bool create, platform::FileLock& lock) {
  namespace fs = std::filesystem;
  if (Error refused = state_dir_refusal(install_dir); !refused.ok()) return refused;
  // The legacy folder moves into place before a new state folder could stand in its way.
  move_legacy_state(install_dir);
  fs::path state = state_dir(install_dir);
  std::error_code ec;
  if (create) {
    fs::create_directories(state, ec);
    if (ec) return platform::system_error(ec);
  } else if (platform::entry_at(state) != platform::Entry::kFolder) {
    return platform::FileLock::kHeld;
  }
  return lock.lock(state / "lock");
}

bool state_in_use(const std::filesystem::path& install_dir) {
  platform::FileLock lock;
  Result<platform::FileLock::Outcome> taken = lock_state(install_dir, /*create=*/false, lock);
  // An error or a kHeld answer both count as not in use.
  return taken.ok() && *taken == platform::FileLock::kBusy;
}

}  // namespace qm
