#include "sync/removal.h"

#include <algorithm>
#include <vector>

#include "base/pack_id.h"
#include "sync/records.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

bool is_real_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

}  // namespace

std::optional<std::string> remove_pack_files(const fs::path& install_dir, const std::string& id) {
  if (!valid_pack_id(id)) return "bad_manifest|pack";
  remove_item(install_dir, id);
  return std::nullopt;
}

std::optional<std::string> uninstall(const fs::path& install_dir) {
  if (!read_record(install_dir, "")) return "not_installed";
  // Packs first: a file the game also names stays until the game's turn.
  for (const auto& [id, version] : installed_packs(install_dir)) remove_item(install_dir, id);
  remove_item(install_dir, "");
  std::error_code ec;
  fs::remove_all(install_dir / kStateDir, ec);
  fs::remove_all(install_dir / kLegacyStateDir, ec);
  prune_empty_folders(install_dir);
  return std::nullopt;
}

void prune_empty_folders(const fs::path& root) {
  if (!is_real_directory(root)) return;
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory)
      folders.push_back(it->path());
  }
  // A folder is listed before everything inside it, so backwards is deepest first.
  for (auto f = folders.rbegin(); f != folders.rend(); ++f) fs::remove(*f, ec);
  fs::remove(root, ec);
}

}  // namespace qm
