/*
 * Runs the sync engine for the game or one pack, and removes packs or the whole game. Commands
 * that write take the busy flag through a BusyClaim for their whole run and answer "busy" when
 * another holds it; update_size only measures and takes none. Each request is built from the
 * usable settings plus what the last fetched channel announces for the asked manifest, including
 * its mirrors.
 */
#include "main/sync_commands.h"

#include <algorithm>
#include <memory>

#include "base/utf8.h"
#include "base/pack_id.h"
#include "remote/urls.h"
#include "remote/trust.h"
#include "sync/removal.h"
#include "sync/sync_job.h"

namespace qm {

namespace {

// Holds the busy flag for one job, so that a sync job whose task is just
// starting cannot write into files being deleted, nor two jobs into one folder.
class BusyClaim {
 public:
  // exchange returns the earlier value, so the claim is held only when the flag was clear. A
  // failed claim's destructor therefore leaves another job's flag set.
  explicit BusyClaim(AppState& app) : app_(app), held_(!app.busy.exchange(true)) {}
  ~BusyClaim() {
    if (held_) app_.busy.store(false);
  }
  bool held() const { return held_; }

 private:
  AppState& app_;
  bool held_;
};

// What the last channel fetched says of the manifest at path for item, and
// the mirrors its contents may come from; nothing when it names another
// manifest there, or none was fetched.
struct FromChannel {
  Announced announced;
  std::vector<std::string> mirrors;
};
FromChannel announced_by_channel(AppState& app, const std::string& item, const std::string& path) {
  std::lock_guard<std::mutex> lock(app.settings_lock);
  if (!app.channel) return {};
  const Channel& c = *app.channel;
  // An empty item means the game. Its announcement counts only when the asked manifest path is the
  // channel's own.
  if (item.empty())
    return c.manifest == path ? FromChannel{{c.version, c.manifest_sha256}, c.mirrors} : FromChannel{};
  for (const Pack& p : c.packs)
    if (p.id == item && p.manifest == path) return {{p.version, p.manifest_sha256}, c.mirrors};
  return {};
}

// A measure's progress goes nowhere: the screen shows no job for it.
class NoEvents : public EventSink {
 public:
  void emit(const std::string&, const Json&) override {}
};

SyncRequest request_for(AppState& app, const Settings& settings, const std::string& item,
                        const std::string& manifest, bool repair) {
  FromChannel told = announced_by_channel(app, item, manifest);
  SyncRequest request{utf8_path(settings.install_dir), base_url(), item, manifest, repair,
                      trusted_keys(), std::move(told.announced)};
  request.mirrors = std::move(told.mirrors);
  return request;
}

}  // namespace

Reply update_size(AppState& app, const std::string& item, const std::string& manifest) {
  if (!item.empty() && !valid_pack_id(item)) return Reply::fail(Error::coded("bad_manifest", {"pack"}));
  Result<Settings> settings = app.usable_settings();
  if (!settings.ok()) return Reply::fail(settings.error());
  SyncRequest request = request_for(app, *settings, item, manifest, false);
  SyncSizes sizes;
  request.measure = &sizes;
  std::atomic<bool> stop{false};
  NoEvents none;
  // A measuring run with a local stop flag that is never set and a sink that drops events;
  // run_sync fills sizes through request.measure.
  if (Error e = run_sync(request, stop, none); !e.ok()) return Reply::fail(e);
  return Reply::of(Json{{"download", sizes.download}, {"write", sizes.write}});
}

Reply sync_item(AppState& app, Host& host, const std::string& item, const std::string& manifest,
                bool repair, std::optional<uint64_t> limit) {
  if (!item.empty() && !valid_pack_id(item)) return Reply::fail(Error::coded("bad_manifest", {"pack"}));
  BusyClaim claim(app);
  if (!claim.held()) return Reply::fail(Error::coded("busy"));
  std::shared_ptr<std::atomic<bool>> stop = app.cancel;
  Result<Settings> settings = app.usable_settings();
  if (!settings.ok()) return Reply::fail(settings.error());
  // Cleared only once the job will run, so a cancel left from an earlier job cannot stop this one;
  // an early failure leaves the flag as it was.
  stop->store(false);
  SyncRequest request = request_for(app, *settings, item, manifest, repair);
  // The setting is in KiB a second and the engine's limit in bytes: 512 becomes 524288, and 0
  // stays 0, which means no cap. The largest setting, 2^30, gives 2^40, well inside 64 bits.
  request.download_limit = limit ? *limit : settings->download_limit * 1024;
  return Reply::from(run_sync(request, *stop, host));
}

Reply remove_pack(AppState& app, const std::string& id) {
  if (!valid_pack_id(id)) return Reply::fail(Error::coded("bad_manifest", {"pack"}));
  BusyClaim claim(app);
  if (!claim.held()) return Reply::fail(Error::coded("busy"));
  std::lock_guard<std::mutex> lock(app.settings_lock);
  // The lock is held across the file removal and the settings change. An unreadable file is
  // refused, because install_dir would then be only the default.
  if (!app.settings_unreadable.ok()) return Reply::fail(app.settings_unreadable);
  if (Error err = remove_pack_files(utf8_path(app.settings.install_dir), id); !err.ok())
    return Reply::fail(err);
  // The pack is forgotten only after its files are gone, so a failed removal leaves it still
  // wanted.
  return Reply::from(app.change([&](Settings& s) {
    s.wanted_packs.erase(std::remove(s.wanted_packs.begin(), s.wanted_packs.end(), id),
                         s.wanted_packs.end());
    s.packs_chosen = true;
  }));
}

Reply uninstall_game(AppState& app) {
  BusyClaim claim(app);
  if (!claim.held()) return Reply::fail(Error::coded("busy"));
  Result<Settings> settings = app.usable_settings();
  if (!settings.ok()) return Reply::fail(settings.error());
  return Reply::from(uninstall(utf8_path(settings->install_dir)));
}

}  // namespace qm
