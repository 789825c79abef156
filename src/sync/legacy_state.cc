#include "sync/legacy_state.h"

#include <system_error>

#include "remote/manifest.h"

namespace qm {

namespace fs = std::filesystem;

Error refuse_unless_folder(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status) || fs::is_directory(status)) return Error();
  return Error::coded("bad_state_dir", {path.string()});
}

Error state_dir_refusal(const fs::path& install_dir) {
  fs::path current = install_dir / kStateDir;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(current, ec))) return refuse_unless_folder(current);
  return refuse_unless_folder(install_dir / kLegacyStateDir);
}

void move_legacy_state(const fs::path& install_dir) {
  std::error_code ec;
  fs::path legacy = install_dir / kLegacyStateDir;
  fs::path current = install_dir / kStateDir;
  if (fs::is_directory(fs::symlink_status(legacy, ec)) &&
      !fs::exists(fs::symlink_status(current, ec)))
    fs::rename(legacy, current, ec);
}

}  // namespace qm
