#include "sync/removal.h"

#include "base/pack_id.h"
#include "sync/records.h"

namespace qm {

namespace fs = std::filesystem;

std::optional<std::string> remove_pack_files(const fs::path& install_dir, const std::string& id) {
  if (!valid_pack_id(id)) return "bad_manifest|pack";
  remove_item(install_dir, id);
  return std::nullopt;
}

std::optional<std::string> uninstall(const fs::path& install_dir) {
  if (!read_record(install_dir, "")) return "not_installed";
  // Packs first: a file the game also names stays until the game's turn.
  // Each removal prunes the folders it empties, and only those.
  for (const auto& [id, version] : installed_packs(install_dir)) remove_item(install_dir, id);
  remove_item(install_dir, "");
  std::error_code ec;
  fs::remove_all(install_dir / kLegacyStateDir, ec);
  fs::remove_all(install_dir / kStateDir, ec);
  // The install folder goes only when the removal has left it empty; a link
  // standing for it is not ours to remove.
  if (fs::is_directory(fs::symlink_status(install_dir, ec))) fs::remove(install_dir, ec);
  return std::nullopt;
}

}  // namespace qm
