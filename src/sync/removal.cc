#include "sync/removal.h"

#include <algorithm>
#include <vector>

#include "main/status_commands.h"
#include "sync/records.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Holds the busy flag for one removal, so that a sync job whose task is just
// starting cannot write into the files being deleted.
class BusyClaim {
 public:
  explicit BusyClaim(AppState& app) : app_(app), held_(!app.busy.exchange(true)) {}
  ~BusyClaim() {
    if (held_) app_.busy.store(false);
  }
  bool held() const { return held_; }

 private:
  AppState& app_;
  bool held_;
};

bool is_real_directory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

}  // namespace

Reply remove_pack(AppState& app, const std::string& id) {
  if (!valid_pack_id(id)) return Reply::fail("bad_manifest|pack");
  BusyClaim claim(app);
  if (!claim.held()) return Reply::fail("busy");
  std::lock_guard<std::mutex> lock(app.settings_lock);
  remove_item(app.settings.install_dir, id);
  auto& packs = app.settings.wanted_packs;
  packs.erase(std::remove(packs.begin(), packs.end(), id), packs.end());
  app.settings.packs_chosen = true;
  return Reply::from(save_settings(app.settings));
}

Reply uninstall_game(AppState& app) {
  BusyClaim claim(app);
  if (!claim.held()) return Reply::fail("busy");
  fs::path install_dir = app.copy_settings().install_dir;
  if (!read_record(install_dir, "")) return Reply::fail("not_installed");
  // Packs first: a file the game also names stays until the game's turn.
  for (const auto& [id, version] : installed_packs(install_dir)) remove_item(install_dir, id);
  remove_item(install_dir, "");
  std::error_code ec;
  fs::remove_all(install_dir / kStateDir, ec);
  fs::remove_all(install_dir / kLegacyStateDir, ec);
  prune_empty_folders(install_dir);
  return Reply::of(nullptr);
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
