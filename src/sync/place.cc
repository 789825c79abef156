#include "sync/place.h"

#include <set>
#include <string_view>
#include <unordered_set>

#include "base/utf8.h"
#include "platform/platform.h"
#include "sync/file_removal.h"
#include "sync/paths.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Renames over the target; something else standing there (an empty folder)
// is deleted first and the move tried once more.
Error move_over(const fs::path& from, const fs::path& target) {
  Error moved = platform::rename_over(from, target);
  if (moved.ok()) return moved;
  if (platform::entry_at(target) == platform::Entry::kNone) return moved;
  // With the staging file gone, what stands at the target is the good file
  // that another job moved there.
  if (platform::entry_at(from) == platform::Entry::kNone) return moved;
  // Only a file or an empty folder goes: never a folder with content.
  std::error_code ec;
  fs::remove(target, ec);
  if (ec) return platform::system_error(ec);
  return platform::rename_over(from, target);
}

}  // namespace

Error placing_error(const std::string& path, const Error& cause) {
  return Error::wrap(platform::is_held_by_program(cause) ? "file_locked" : "file_failed", path,
                     cause);
}

Result<Placed> place_blob(std::span<const FileEntry> entries, const fs::path& part,
                          const fs::path& install_dir) {
  Placed placed(entries.size());
  // Last to first, so the ".part" file serves every copy before it is moved.
  for (size_t i = entries.size(); i-- > 0;) {
    const FileEntry& e = entries[i];
    fs::path target = target_path(install_dir, e.path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return platform::system_error(ec);
    if (i > 0) {
      // Copied beside the staging file and renamed into place, so the target is
      // replaced whole and a link standing there is replaced, not written through.
      // The copy is a new file: whatever stood at its name goes first, a link
      // with what it names left alone.
      fs::path copy = part;
      copy += ".copy";
      Error err = platform::copy_over(part, copy);
      if (err.ok()) err = move_over(copy, target);
      if (!err.ok()) {
        fs::remove(copy, ec);
        return placing_error(e.path, err);
      }
    } else if (Error err = move_over(part, target); !err.ok()) {
      return placing_error(e.path, err);
    }
    placed[i] = {e.path, LocalFile{e.size, e.digest, modified_ms(target)}};
  }
  return placed;
}

void clear_the_way(const fs::path& install_dir, const std::string& item,
                   std::span<const FileEntry> fetch,
                   const VerifiedFiles& verified,
                   const std::map<std::string, LocalFile>& old_files) {
  if (fetch.empty() || old_files.empty()) return;
  // Most old entries are files the build still has, by the same spelling.
  std::unordered_set<std::string_view> named;
  named.reserve(fetch.size() + verified.size());
  for (const auto& f : fetch) named.insert(f.path);
  for (const auto& [p, vf] : verified) named.insert(p);
  std::vector<std::string_view> left;
  for (const auto& [p, f] : old_files)
    if (!named.count(p)) left.push_back(p);
  if (left.empty()) return;

  // By file, not by spelling: letter case folded, since Windows ignores it.
  std::unordered_set<std::string> current;
  current.reserve(named.size());
  for (std::string_view p : named)
    if (auto n = normalized_path(p)) current.insert(fold_case(*n));
  std::set<std::string, std::less<>> dropped;
  for (std::string_view p : left)
    if (auto n = normalized_path(p); n && !current.count(fold_case(*n))) dropped.insert(std::move(*n));
  if (dropped.empty()) return;
  std::set<std::string> kept = files_of_other_items(install_dir, item);
  std::erase_if(dropped, [&](const std::string& d) { return kept.count(fold_case(d)) > 0; });

  RealFolders folders(install_dir);
  for (const auto& f : fetch) {
    if (dropped.empty()) return;
    auto norm = normalized_path(f.path);
    if (!norm) continue;
    // A dropped file where one of the file's folders must be made.
    for (size_t slash = norm->find('/'); slash != std::string::npos;
         slash = norm->find('/', slash + 1)) {
      auto it = dropped.find(std::string_view(*norm).substr(0, slash));
      if (it == dropped.end()) continue;
      // One that will not go is left for placing to report.
      (void)remove_recorded_file(install_dir, *it, folders);
      dropped.erase(it);
    }
    // Dropped files filling a folder where the file must be: the folder goes
    // with the last of them, unless something else is still in it.
    std::string below = *norm + "/";
    for (auto it = dropped.lower_bound(below); it != dropped.end() && it->starts_with(below);) {
      (void)remove_recorded_file(install_dir, *it, folders);
      it = dropped.erase(it);
    }
  }
}

Error finish_item(const fs::path& install_dir, const std::string& item, const Manifest& manifest,
                  OldRecord& old, const GoodFiles& good, SyncProgress& progress) {
  progress.set_phase("finishing", 0, 0);
  // Both sets are made only once an old path has left the item: records may
  // name 100,000 files. A file the new build names in another spelling
  // (Data\a.pak or data/A.PAK for Data/a.pak) is still part of the item:
  // where letter case is ignored it is the very file just placed.
  std::set<std::string> kept;
  std::unordered_set<std::string> current;
  bool have_sets = false;
  Error failed;
  RealFolders folders(install_dir);
  for (auto it = old.files.begin(); it != old.files.end();) {
    const std::string& path = it->first;
    auto norm = good.contains(path) ? std::nullopt : normalized_path(path);
    if (!norm) {
      ++it;
      continue;
    }
    if (!have_sets) {
      kept = files_of_other_items(install_dir, item);
      good.each([&](const std::string& p, const LocalFile&) {
        if (auto n = normalized_path(p)) current.insert(fold_case(*n));
        return true;
      });
      have_sets = true;
    }
    std::string key = fold_case(*norm);
    if (current.count(key) || kept.count(key)) {
      ++it;
      continue;
    }
    // A file that stays unnamed would stay for good: no later job could tell
    // it from the player's own.
    if (Error err = remove_recorded_file(install_dir, *norm, folders); !err.ok()) {
      if (failed.ok()) failed = placing_error(path, err);
      ++it;
      continue;
    }
    it = old.files.erase(it);
  }
  if (!failed.ok()) {
    (void)write_partial_record(install_dir, item, old, good);
    return failed;
  }
  auto files = [&](const AddFile& add) { return good.each(add); };
  if (Error err = write_record(install_dir, item, manifest.version, manifest.exe, files);
      !err.ok())
    return err;
  std::error_code ec;
  fs::remove_all(staging_dir(install_dir), ec);
  return Error();
}

Error write_partial_record(const fs::path& install_dir, const std::string& item,
                           const OldRecord& old, const GoodFiles& good) {
  return write_record(install_dir, item, old.version, old.exe,
                      [&](const AddFile& add) { return good.each(add, &old.files); });
}

}  // namespace qm
