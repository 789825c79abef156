/*
 * Builds the screen's status from a copy of the settings and the install records, and makes each
 * settings change through app.change while app.settings_lock is held. get_status copies what it
 * needs under the lock and then reads the disk without holding it. The setters keep the lock for
 * their whole change. fetch_channel takes the lock only to store the channel it accepted, which
 * launcher_channel and the sync commands read back under the same lock.
 */
#include "main/status_commands.h"

#include <algorithm>
#include <filesystem>

#include "base/utf8.h"
#include "base/launcher_version.h"
#include "base/pack_id.h"
#include "platform/platform.h"
#include "main/accepted_channels.h"
#include "remote/channel.h"
#include "remote/http.h"
#include "remote/urls.h"
#include "remote/trust.h"
#include "sync/legacy_state.h"
#include "sync/records.h"

namespace qm {

namespace fs = std::filesystem;

Json get_status(AppState& app) {
  Settings s;
  Error unreadable;
  std::optional<std::string> refused;
  {
    std::lock_guard<std::mutex> lock(app.settings_lock);
    s = app.settings;
    unreadable = app.settings_unreadable;
    refused = app.refused_install_dir;
  }
  fs::path dir = utf8_path(s.install_dir);
  Json installed_version = nullptr;
  Error record_error;
  // The empty item names the game's own record, not a pack's.
  Result<std::optional<InstalledState>> game = read_record(dir, "");
  if (!game.ok()) {
    record_error = game.error();
  } else if (const std::optional<InstalledState>& rec = *game) {
    std::error_code ec;
    // A version is reported only while the recorded program file still exists, so a record whose
    // program is gone reads as not installed (null).
    if (fs::exists(dir / utf8_path(rec->exe), ec)) installed_version = rec->version;
  }
  auto free = platform::free_space(dir);
  Json packs = Json::object();
  Result<std::map<std::string, std::string>> installed = installed_packs(dir);
  if (installed.ok()) {
    for (const auto& [id, version] : *installed) packs[id] = version;
  } else if (record_error.ok()) {
    record_error = installed.error();
  }

  Json j;
  j["install_dir"] = s.install_dir;
  j["installed_version"] = installed_version;
  j["launcher_version"] = kLauncherVersion;
  j["close_on_launch"] = s.close_on_launch;
  j["channel"] = s.channel;
  // An unknown free space is sent as null rather than as zero.
  j["free_space"] = free ? Json(*free) : Json(nullptr);
  j["installed_packs"] = std::move(packs);
  j["wanted_packs"] = s.wanted_packs;
  j["packs_chosen"] = s.packs_chosen;
  j["download_limit"] = s.download_limit;
  if (!unreadable.ok()) j["settings_error"] = unreadable.text();
  if (refused) j["refused_install_dir"] = *refused;
  if (!record_error.ok()) j["record_error"] = record_error.text();
  return j;
}

Reply set_install_dir(AppState& app, const std::string& path) {
  // The rules are checked before the busy flag and the lock, so a refused folder never waits on
  // either.
  if (Error refusal = install_dir_refusal(path); !refusal.ok()) return Reply::fail(refusal);
  // Refused while a job holds the busy flag, because that job works in the current folder.
  if (app.busy.load()) return Reply::fail(Error::coded("busy"));
  std::lock_guard<std::mutex> lock(app.settings_lock);
  // Looked at only once the settings can be changed: the look may move a
  // legacy folder inside the candidate.
  return Reply::from(app.change([&](Settings& s) {
    fs::path candidate = utf8_path(path);
    move_legacy_state(candidate);
    std::error_code ec;
    // A folder that already holds a game record is taken as it stands. Otherwise a name is
    // appended: "/games" becomes "/games/Quillmarsh", but "/games/Quillmarsh/" is kept, because
    // its filename is empty and its parent's last part is checked instead.
    bool holds_game = platform::entry_at(record_path(candidate, "")) != platform::Entry::kNone;
    if (!holds_game) {
      fs::path last = candidate.has_filename() ? candidate.filename() : candidate.parent_path().filename();
      if (last != "Quillmarsh" && last != "Tidewell Revival") candidate /= "Quillmarsh";
    }
    s.install_dir = path_utf8(candidate);
  }));
}

Reply set_close_on_launch(AppState& app, bool value) {
  std::lock_guard<std::mutex> lock(app.settings_lock);
  return Reply::from(app.change([&](Settings& s) { s.close_on_launch = value; }));
}

Reply set_download_limit(AppState& app, uint64_t kib) {
  std::lock_guard<std::mutex> lock(app.settings_lock);
  // Clamped like a cap read from the file, so the stored value never exceeds kMostDownloadLimit.
  return Reply::from(
      app.change([&](Settings& s) { s.download_limit = std::min(kib, kMostDownloadLimit); }));
}

Reply set_pack_wanted(AppState& app, const std::string& id, bool wanted) {
  if (!valid_pack_id(id)) return Reply::fail(Error::coded("bad_manifest", {"pack"}));
  std::lock_guard<std::mutex> lock(app.settings_lock);
  return Reply::from(app.change([&](Settings& s) {
    // Erasing before pushing leaves at most one entry for id. A wanted pack moves to the end of
    // the list, and any change marks the packs as chosen.
    s.packs_chosen = true;
    s.wanted_packs.erase(std::remove(s.wanted_packs.begin(), s.wanted_packs.end(), id),
                         s.wanted_packs.end());
    if (wanted) s.wanted_packs.push_back(id);
  }));
}

Reply cancel_sync(AppState& app) {
  // Only raises the shared flag. sync_item lowers it again when its next job starts, so a cancel
  // with no job running is forgotten.
  app.cancel->store(true);
  return Reply::of(nullptr);
}

Reply fetch_channel(AppState& app) {
  HttpClient client;
  std::string name = app.copy_settings().channel;
  std::string base = base_url();
  const TrustedKeys& keys = trusted_keys();
  uint64_t issued = 0;
  Result<Channel> fetched = get_channel(client, base, name, keys, &issued);
  if (!fetched.ok()) return Reply::fail(fetched.error());
  // Written before take(), so the page's text still holds the notes that are dropped below.
  std::string channel = write_channel(*fetched);
  if (keys.required) {
    auto accepted = accepted_issue_time(name);
    // The issue time guards against a replayed older channel. If the accepted time is 100, then 90
    // is refused, 100 passes without a write, and 120 passes and is remembered.
    if (accepted && issued < *accepted)
      return Reply::fail(Error::coded(
          "untrusted", {base + "/channels/" + name + ".json", "older than accepted"}));
    // A failed write only weakens the next check; the channel itself is good.
    if (!accepted || issued > *accepted) (void)remember_issue_time(name, issued);
  }
  // The notes are the page's alone; the app keeps what sync and self-update read.
  Channel kept = fetched.take();
  // Swapping with an empty vector releases the notes' storage, which clear() would keep.
  std::vector<Note>().swap(kept.notes);
  std::lock_guard<std::mutex> lock(app.settings_lock);
  app.channel = std::move(kept);
  return Reply::of_text(std::move(channel));
}

std::optional<Channel> launcher_channel(AppState& app, const Json& from_page) {
  // Without required keys the page's own channel is decoded; with them, from_page is ignored.
  if (!trusted_keys().required) return decode_channel(from_page);
  std::lock_guard<std::mutex> lock(app.settings_lock);
  return app.channel;
}

}  // namespace qm
