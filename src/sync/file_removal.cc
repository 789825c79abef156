#include "sync/file_removal.h"

#include <system_error>

#include "base/utf8.h"
#include "platform/platform.h"
#include "sync/paths.h"
#include "sync/records.h"

namespace qm {

namespace fs = std::filesystem;

std::set<std::string> files_of_other_items(const fs::path& install_dir, const std::string& id) {
  std::set<std::string> kept;
  auto add = [&](const std::string& item) {
    if (item == id) return;
    Result<std::optional<InstalledState>> rec = read_record(install_dir, item);
    if (!rec.ok() || !*rec) return;
    for (const auto& [path, f] : (*rec)->files) {
      if (auto n = normalized_path(path)) kept.insert(fold_case(*n));
    }
  };
  // Callers refuse to work while a record cannot be read; one that breaks
  // meanwhile costs only its own files' protection, not the others'.
  Result<std::vector<std::string>> packs = recorded_packs(install_dir);
  if (packs.ok())
    for (const std::string& pack : *packs) add(pack);
  add("");
  return kept;
}

namespace {
// "/games/q/" and "/games/q" are one folder.
fs::path comparable(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}
}  // namespace

void prune_empty_parents(const fs::path& install_dir, const fs::path& folder) {
  fs::path root = comparable(install_dir);
  fs::path cur = folder;
  while (true) {
    fs::path norm = comparable(cur);
    if (norm == root || norm.empty() || norm == norm.root_path()) return;
    std::error_code ec;
    // Removes only an empty folder; a file or a folder with content stays.
    if (platform::entry_at(cur) != platform::Entry::kFolder || !fs::remove(cur, ec) || ec) return;
    cur = cur.parent_path();
  }
}

Error remove_recorded_file(const fs::path& install_dir, const std::string& norm,
                           RealFolders& folders) {
  if (!folders.inside(norm)) return Error();
  fs::path target = install_dir / utf8_path(norm);
  std::error_code ec;
  // Gone already, also when a file now stands where its folder was.
  platform::Entry entry = platform::entry_at(target);
  if (entry == platform::Entry::kNone || entry == platform::Entry::kFolder) return Error();
  // Only what this removal emptied is pruned, never a folder that was empty before.
  bool removed = fs::remove(target, ec);
  if (ec) return platform::system_error(ec);
  if (removed) prune_empty_parents(install_dir, target.parent_path());
  return Error();
}

void remove_item(const fs::path& install_dir, const std::string& id) {
  Result<std::optional<InstalledState>> rec = read_record(install_dir, id);
  // A record that cannot be read stays, and so does every file it may name.
  if (!rec.ok() || !*rec) return;
  std::set<std::string> kept = files_of_other_items(install_dir, id);
  RealFolders folders(install_dir);
  for (const auto& [path, f] : (*rec)->files) {
    auto norm = normalized_path(path);
    if (!norm || kept.count(fold_case(*norm))) continue;
    // Uninstalling stays best effort: a file that will not go is left.
    (void)remove_recorded_file(install_dir, *norm, folders);
  }
  std::error_code ec;
  fs::remove(record_path(install_dir, id), ec);
}

}  // namespace qm
