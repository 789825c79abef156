#include "sync/removal.h"

#include "base/pack_id.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "sync/file_removal.h"
#include "sync/records.h"
#include "sync/state_lock.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Takes the lock for a removal: "busy" while another job is at work, and the
// refusal of a state folder that is a link. A failure to make the lock file
// is no reason to keep files: removal is best effort.
Error lock_for_removal(const fs::path& install_dir, platform::FileLock& lock) {
  Result<platform::FileLock::Outcome> taken = lock_state(install_dir, /*create=*/false, lock);
  if (taken.ok()) return *taken == platform::FileLock::kBusy ? Error::coded("busy") : Error();
  return taken.error().is("bad_state_dir") ? taken.error() : Error();
}

}  // namespace

Error remove_pack_files(const fs::path& install_dir, const std::string& id) {
  if (!valid_pack_id(id)) return Error::coded("bad_manifest", {"pack"});
  platform::FileLock lock;
  if (Error e = lock_for_removal(install_dir, lock); !e.ok()) return e;
  // Any record it cannot read may name a file this pack shares.
  if (Error e = unreadable_record(install_dir); !e.ok()) return e;
  remove_item(install_dir, id);
  return Error();
}

Error uninstall(const fs::path& install_dir) {
  platform::FileLock lock;
  if (Error e = lock_for_removal(install_dir, lock); !e.ok()) return e;
  // The state folder goes at the end: a record it cannot read would take its
  // files' names with it, and they would stay in the folder for good.
  Result<std::optional<InstalledState>> game = read_record(install_dir, "");
  if (!game.ok()) return game.error();
  if (!*game) return Error::coded("not_installed");
  if (Error e = unreadable_record(install_dir, /*with_game=*/false); !e.ok()) return e;
  // Packs first: a file the game also names stays until the game's turn.
  // Each removal prunes the folders it empties, and only those.
  Result<std::vector<std::string>> packs = recorded_packs(install_dir);
  if (!packs.ok()) return packs.error();
  for (const std::string& id : *packs) remove_item(install_dir, id);
  remove_item(install_dir, "");
  std::error_code ec;
  platform::remove_tree(install_dir / kLegacyStateDir);
  // The lock file goes with the state folder, last: a job that starts now
  // finds a new one, and nothing is left to prune. On Windows the deleted
  // lock file keeps its name, and so its folder, until the lock lets go of
  // it; the folder then goes only if empty, never with a new job's files.
  platform::remove_tree(install_dir / kStateDir);
  lock = platform::FileLock();
  fs::remove(install_dir / kStateDir, ec);
  // The install folder goes only when the removal has left it empty; a link
  // standing for it is not ours to remove.
  if (platform::entry_at(install_dir) == platform::Entry::kFolder) fs::remove(install_dir, ec);
  return Error();
}

}  // namespace qm
