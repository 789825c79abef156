#include "sync/legacy_state.h"

#include <system_error>

#include "remote/manifest.h"

namespace qm {

void move_legacy_state(const std::filesystem::path& install_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path legacy = install_dir / kLegacyStateDir;
  fs::path current = install_dir / kStateDir;
  if (fs::is_directory(legacy, ec) && !fs::exists(fs::symlink_status(current, ec)))
    fs::rename(legacy, current, ec);
}

}  // namespace qm
