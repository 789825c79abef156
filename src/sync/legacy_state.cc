/*
 * Checks and performs the move of the state folder from its earlier name to the current one. The
 * refusal checks look at the current name first and at the earlier name only while nothing stands
 * at the current one.
 */
#include "sync/legacy_state.h"

#include <system_error>

#include "base/utf8.h"
#include "platform/platform.h"
#include "remote/manifest.h"

namespace qm {

namespace fs = std::filesystem;

Error refuse_unless_folder(const fs::path& path) {
  platform::Entry entry = platform::entry_at(path);
  if (entry == platform::Entry::kNone || entry == platform::Entry::kFolder) return Error();
  return Error::coded("bad_state_dir", {path_utf8(path)});
}

Error state_dir_refusal(const fs::path& install_dir) {
  fs::path current = install_dir / kStateDir;
  if (platform::entry_at(current) != platform::Entry::kNone) return refuse_unless_folder(current);
  return refuse_unless_folder(install_dir / kLegacyStateDir);
}

void move_legacy_state(const fs::path& install_dir) {
  fs::path legacy = install_dir / kLegacyStateDir;
  fs::path current = install_dir / kStateDir;
  // Only a real folder moves, and only onto a free name. A failed rename is ignored and leaves the
  // earlier folder for a later call.
  if (platform::entry_at(legacy) == platform::Entry::kFolder &&
      platform::entry_at(current) == platform::Entry::kNone)
    (void)platform::rename_over(legacy, current);
}

}  // namespace qm
