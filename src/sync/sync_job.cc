#include "sync/sync_job.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "base/guard.h"
#include "base/pack_id.h"
#include "base/utf8.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "remote/http.h"
#include "sync/check.h"
#include "sync/chunk_store.h"
#include "sync/early_flush.h"
#include "sync/good_files.h"
#include "sync/legacy_state.h"
#include "sync/manifest_reader.h"
#include "sync/paths.h"
#include "sync/place.h"
#include "sync/progress.h"
#include "sync/records.h"
#include "sync/state_lock.h"

namespace qm {

namespace fs = std::filesystem;

SyncConfig& sync_config() {
  static SyncConfig config;
  return config;
}

namespace {

constexpr uint64_t kMargin = 536870912;  // 512 MiB kept free beyond the downloads
constexpr size_t kMaxInFlight = 8;
// Downloaded bytes between early flushes of the volume.
constexpr uint64_t kEarlyFlushStep = 32 << 20;

uint64_t add_capped(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                       : a + b;
}

class SyncJob {
 public:
  SyncJob(fs::path install_dir, std::string item, bool repair, const std::atomic<bool>& cancel,
          EventSink& host, const SyncConfig& config, uint64_t download_limit,
          std::vector<std::string> mirrors, SyncSizes* measure)
      : install_dir_(std::move(install_dir)),
        item_(std::move(item)),
        repair_(repair),
        cancel_(cancel),
        host_(host),
        config_(config),
        download_limit_(download_limit),
        mirrors_(std::move(mirrors)),
        measure_(measure) {}

  Error run(const std::string& base, const std::string& manifest_path,
            const TrustedKeys& keys, const Announced& announced) {
    HttpClient client;
    Result<Manifest> fetched = fetch_manifest(client, base, manifest_path, keys, announced);
    if (!fetched.ok()) return fetched.error();
    Manifest manifest = fetched.take();
    if (Error err = validate_manifest(manifest); !err.ok()) return err;
    platform::release_free_memory();  // the manifest's text and the checks' tables

    // Held to the end of the job: another process's job on this folder answers
    // "busy". A measure changes nothing and holds nothing: it may err a little
    // while a job runs, never stand in that job's way.
    platform::FileLock lock;
    Result<platform::FileLock::Outcome> taken =
        measure_ ? Result<platform::FileLock::Outcome>(platform::FileLock::kHeld)
                 : lock_state(install_dir_, /*create=*/true, lock);
    if (!taken.ok()) {
      if (taken.error().is("bad_state_dir")) return taken.error();
      return Error::wrap("cannot_write_dir", path_utf8(install_dir_), taken.error());
    }
    if (*taken == platform::FileLock::kBusy) return Error::coded("busy");
    // Any record it cannot read may name files this job would delete or skip.
    // The check reads the game's own, before it trusts it; a repair reads it
    // only beside the hashing, so it is looked at here.
    if (Error e = unreadable_record(install_dir_, repair_ || !item_.empty()); !e.ok()) return e;
    // The downloads land there: a link in its place is refused, never written through.
    if (Error refused = refuse_unless_folder(staging_dir(install_dir_)); !refused.ok())
      return refused;
    std::error_code ec;
    if (!measure_) fs::create_directories(staging_dir(install_dir_), ec);
    if (ec)
      return Error::wrap("cannot_write_dir", path_utf8(install_dir_), platform::system_error(ec));

    SyncProgress progress;
    ProgressReporter reporter(progress, host_, config_.progress_period);
    Error err = run_phases(manifest, client, base, progress, reporter);
    reporter.stop();
    if (!err.ok() && cancel_.load()) return Error::coded("cancelled");
    return err;
  }

 private:
  Error run_phases(Manifest& manifest, HttpClient& client, const std::string& base,
                   SyncProgress& progress, ProgressReporter& reporter) {
    // Opened before anything is written, so that its flush answers for every write.
    platform::Volume volume;
    Error volume_error = volume.open(install_dir_);
    uint64_t check_total = 0;
    for (const auto& f : manifest.files) check_total = add_capped(check_total, f.size);
    progress.set_phase("checking", check_total, manifest.files.size());

    // The old record is read by the check, which knows when it is needed.
    OldRecord old;
    Result<CheckResult> checked = CheckResult();
    std::thread([&] {
      checked = guarded([&] {
        return check_files(install_dir_, item_, std::move(manifest.files), repair_, cancel_,
                           progress, old);
      });
    }).join();
    if (!checked.ok()) return checked.error();
    // Each phase's end is told, however short the phase: what was checked,
    // what was fetched.
    reporter.send_now();
    CheckResult& result = *checked;

    // The check's lookups were made on a thread of its own, whose room the
    // grouping cannot take up.
    platform::release_free_memory();
    BlobGroups blobs = group_blobs(std::move(result.fetch));
    std::vector<BlobGroup>& groups = blobs.groups;
    ContentHosts hosts(base, mirrors_);
    DownloadContext ctx;
    ctx.install_dir = install_dir_;
    ctx.staging = staging_dir(install_dir_);
    ctx.base = base;
    ctx.hosts = &hosts;
    ctx.client = &client;
    ctx.cancel = &cancel_;
    ctx.progress = &progress;
    ctx.pauses = config_.retry_pauses;
    std::atomic<bool> disk_full{false};
    ctx.halt = &disk_full;
    std::optional<RateLimit> limit;
    if (download_limit_) {
      ctx.limit = &limit.emplace(download_limit_);
      size_t transfers = std::min(kMaxInFlight, std::max<size_t>(groups.size(), 1));
      ctx.receive_window = receive_window(download_limit_, transfers);
      // Each connection's kernel buffer and the client's fill before the first
      // piece is taken: counted at once, the first second stays near the cap.
      limit->owe(2 * ctx.receive_window * transfers);
    }
    // The chunk indexes come before the sizes: only they tell what an
    // update really fetches and writes.
    ChunkStore chunks(ctx);
    if (Error e = chunks.plan(groups, result.verified); !e.ok()) return e;
    ctx.chunks = &chunks;
    uint64_t total = chunks.fetch_bytes();
    for (const auto& g : groups)
      if (!chunks.index_of(g.digest())) total = add_capped(total, g.size());
    // A content is downloaded once but takes its room at every path it is
    // placed at, and a chunk several files share waits in a file of its own.
    placing_ = chunks.spill_bytes();
    for (const auto& e : blobs.entries) placing_ = add_capped(placing_, e.size);
    if (measure_) {
      *measure_ = SyncSizes{total, placing_};
      return Error();
    }
    auto free = config_.free_space ? config_.free_space(install_dir_)
                                   : platform::free_space(install_dir_);
    if (Error err = disk_space_error(placing_, free); !err.ok()) return err;
    clear_the_way(install_dir_, item_, blobs.entries, result.verified, old.files);

    progress.set_server(hosts.serving());
    progress.set_phase("downloading", total, groups.size());
    std::vector<uint64_t> placed_mtime(blobs.entries.size(), GoodFiles::kNotPlaced);
    Error failure, early_failure;
    {
      std::optional<EarlyFlush> early;
      if (volume_error.ok()) early.emplace(volume, progress.fetched, kEarlyFlushStep);
      failure = download_all(groups, blobs.entries, ctx, placed_mtime, disk_full);
      if (early) early_failure = early->finish();
    }
    reporter.send_now();  // the last figures of the downloads, before the flush
    bool placed = std::any_of(placed_mtime.begin(), placed_mtime.end(),
                              [](uint64_t m) { return m != GoodFiles::kNotPlaced; });
    GoodFiles good(std::move(result.verified), blobs.entries, std::move(placed_mtime));

    // A record trusts a file by its size and time alone: what it names must be
    // on the disk before it is, or a power cut leaves files it vouches for empty.
    if (placed || result.vouches_anew) {
      Error err = !volume_error.ok() ? volume_error : early_failure;
      if (err.ok()) err = volume.flush();
      if (!err.ok()) return disk_space_if_full(failure.ok() ? err : failure);
    }
    if (!failure.ok()) {
      // Remembers what is already right without claiming the new version; an
      // entry made good counts over the old one. The download's failure is
      // what the player needs to hear of.
      (void)write_partial_record(install_dir_, item_, old, good);
      return disk_space_if_full(failure);
    }
    if (record_stands(manifest, old, placed, result.vouches_anew)) {
      progress.set_phase("finishing", 0, 0);
      std::error_code ec;
      fs::remove_all(staging_dir(install_dir_), ec);
      return Error();
    }
    return disk_space_if_full(finish_item(install_dir_, item_, manifest, old, good, progress));
  }

  // True when the record read before the check already says what the job
  // found: nothing placed, every file vouched for as it was, no other file
  // named, the same version and program. An up-to-date check then writes
  // nothing, and does not read the record again to find so.
  static bool record_stands(const Manifest& manifest, const OldRecord& old, bool placed,
                            bool vouches_anew) {
    return old.found && !placed && !vouches_anew && old.files.empty() &&
           old.version == manifest.version && old.exe == manifest.exe;
  }

  // A full disk is said as such, with the room the job needs.
  Error disk_space_if_full(Error err) const {
    if (!platform::is_disk_full(err)) return err;
    uint64_t free = platform::free_space(install_dir_).value_or(0);
    return Error::coded("disk_space", {format_gb(add_capped(placing_, kMargin)), format_gb(free)});
  }

  // Runs every group to its end, at most 8 at a time; answers the first
  // failure in the order the groups ended, a full disk over any other, and
  // sets disk_full at the first one. Notes the time of each placed
  // file beside its entry, in placed_mtime.
  Error download_all(std::vector<BlobGroup>& groups, std::span<const FileEntry> entries,
                     const DownloadContext& ctx, std::vector<uint64_t>& placed_mtime,
                     std::atomic<bool>& disk_full) {
    using Answer = Result<Placed>;
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable ready;
    std::vector<std::pair<size_t, Answer>> ended;  // guarded by lock, in the order groups end
    // The largest contents start first: a large archive left to the end would
    // download alone while the other slots stand idle.
    std::vector<uint32_t> order(groups.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return groups[a].size() > groups[b].size(); });
    auto worker = [&] {
      for (size_t k; (k = next.fetch_add(1)) < groups.size();) {
        size_t i = order[k];
        Answer answer = guarded([&] { return fetch_blob(groups[i], ctx); });
        if (!answer.ok() && platform::is_disk_full(answer.error())) disk_full.store(true);
        {
          std::lock_guard<std::mutex> hold(lock);
          ended.emplace_back(i, std::move(answer));
        }
        ready.notify_one();
      }
    };
    std::vector<std::thread> workers;
    size_t count = std::min(kMaxInFlight, groups.size());
    for (size_t k = 0; k < count; ++k) workers.emplace_back(worker);

    Error first_failure;
    std::vector<std::pair<size_t, Answer>> batch;
    for (size_t handled = 0; handled < groups.size();) {
      {
        std::unique_lock<std::mutex> hold(lock);
        ready.wait(hold, [&] { return !ended.empty(); });
        batch.swap(ended);
      }
      for (auto& [i, answer] : batch) {
        ++handled;
        if (answer.ok()) {
          const Placed& placed = *answer;
          size_t first = groups[i].entries.data() - entries.data();
          for (size_t k = 0; k < placed.size(); ++k)
            placed_mtime[first + k] = placed[k].second.mtime;
        } else if (first_failure.ok() || (platform::is_disk_full(answer.error()) &&
                                          !platform::is_disk_full(first_failure))) {
          // The full disk is the cause of the groups it halted.
          first_failure = answer.error();
        }
      }
      batch.clear();
    }
    for (auto& w : workers) w.join();
    return first_failure;
  }

  const fs::path install_dir_;
  const std::string item_;
  const bool repair_;
  const std::atomic<bool>& cancel_;
  EventSink& host_;
  const SyncConfig& config_;
  uint64_t placing_ = 0;  // bytes the job places, every path counted
  const uint64_t download_limit_;  // bytes per second; 0 for none
  const std::vector<std::string> mirrors_;
  SyncSizes* const measure_;  // set: measure only
};

}  // namespace

std::string format_gb(uint64_t bytes) {
  uint64_t tenths = bytes / 100000000;
  uint64_t rest = bytes % 100000000;
  if (rest > 50000000 || (rest == 50000000 && tenths % 2 == 1)) ++tenths;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

Error disk_space_error(uint64_t placing_bytes, std::optional<uint64_t> free_bytes) {
  // The margin is room for what is placed: nothing to place needs none.
  if (!free_bytes || placing_bytes == 0) return Error();
  uint64_t needed = add_capped(placing_bytes, kMargin);
  if (needed <= *free_bytes) return Error();
  return Error::coded("disk_space", {format_gb(needed), format_gb(*free_bytes)});
}

Error run_sync(const SyncRequest& request, const std::atomic<bool>& stop, EventSink& progress) {
  if (!request.item.empty() && !valid_pack_id(request.item))
    return Error::coded("bad_manifest", {"pack"});
  SyncConfig config = sync_config();
  return SyncJob(request.install_dir, request.item, request.repair, stop, progress, config,
                 request.download_limit, request.mirrors, request.measure)
      .run(request.base_url, request.manifest, request.keys, request.announced);
}

}  // namespace qm
