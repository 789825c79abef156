#include "sync/chunk_store.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/platform.h"
#include "remote/manifest.h"
#include "remote/urls.h"
#include "remote/whole_body.h"
#include "sync/paths.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Indexes held for one job at most: beyond it, groups are fetched whole.
constexpr uint64_t kIndexBudget = uint64_t{256} << 20;
constexpr size_t kIndexFetches = 8;
// How much of the disk is searched for chunks, in sizes of the files rebuilt.
constexpr uint64_t kSeedSpan = 4;
// The files searched are cut in stretches of this size, each on a core.
constexpr uint64_t kStretch = uint64_t{16} << 20;
// Files held open as seeds at most.
constexpr size_t kSeedFiles = 256;

// A plain file at the path, never what a link names nor a FIFO waited on.
bool open_plain(const fs::path& path, platform::File& in) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
  return in.open(path, platform::File::kRead, platform::File::kNoFollow).ok();
}

}  // namespace

bool read_chunk(platform::File& in, uint64_t at, const IndexedChunk& c, std::string& out) {
  out.resize(c.length);
  for (size_t got = 0; got < out.size();) {
    Result<size_t> n = in.read_at(at + got, out.data() + got, out.size() - got);
    if (!n.ok() || *n == 0) return false;
    got += *n;
  }
  return sha256_digest(out) == c.digest;
}

ChunkStore::~ChunkStore() {
  if (spill_bytes_ == 0) return;
  std::error_code ec;
  fs::remove_all(ctx_.staging / "shared", ec);
}

const ChunkIndex* ChunkStore::index_of(const Digest& group) const {
  auto it = indexes_.find(group);
  return it == indexes_.end() ? nullptr : &it->second;
}

fs::path ChunkStore::spill_path(const Digest& d) const {
  return ctx_.staging / "shared" / d.hex();
}

// From the first content host that answers with bytes that pass `good`; a
// host that fails is set aside as for a blob.
template <typename Good>
static bool from_hosts(const DownloadContext& ctx, const std::string& path, uint64_t ceiling,
                       std::string& body, Good good) {
  for (;;) {
    size_t host = ctx.hosts ? ctx.hosts->current() : 0;
    const std::string& base = ctx.hosts ? ctx.hosts->base(host) : ctx.base;
    body.clear();
    HttpResult r = get_whole(*ctx.client, base + "/" + path, ceiling, &body);
    // What came over the network counts for the speed and against the cap,
    // as a blob's bytes do; a stop ends the wait.
    ctx.progress->fetched.fetch_add(body.size());
    if (ctx.limit) (void)ctx.limit->take(body.size(), *ctx.cancel);
    if (r.stage == HttpResult::kDone && r.status == 200 && good(body)) return true;
    if (ctx.cancel->load() || !ctx.hosts || !ctx.hosts->set_aside(host)) return false;
    size_t next = ctx.hosts->current();
    ctx.progress->leave_server(server_name(base), next, server_name(ctx.hosts->base(next)));
  }
}

bool ChunkStore::fetch_index(const Digest& d, uint64_t size, ChunkIndex& out) {
  std::string text;
  return from_hosts(ctx_, chunk_index_path(d), kChunkIndexCeiling, text, [&](const std::string& t) {
    if (sha256_digest(t) != d) return false;
    auto index = parse_chunk_index(t, size);
    if (index) out = std::move(*index);
    return index.has_value();
  });
}

Error ChunkStore::plan(std::span<const BlobGroup> groups,
                       const VerifiedFiles& verified) {
  // The indexes first, a few at a time: their sizes are what the job fetches.
  std::vector<size_t> chunked;
  for (size_t g = 0; g < groups.size(); ++g)
    if (groups[g].entries.front().chunks) chunked.push_back(g);
  std::vector<std::optional<ChunkIndex>> got(chunked.size());
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> held{0};
  auto worker = [&] {
    for (size_t k; (k = next.fetch_add(1)) < chunked.size() && !ctx_.cancel->load();) {
      const BlobGroup& group = groups[chunked[k]];
      ChunkIndex index;
      if (held.load() > kIndexBudget) continue;
      if (!fetch_index(*group.entries.front().chunks, group.size(), index)) continue;
      held.fetch_add(index.chunks.size() * sizeof(IndexedChunk));
      got[k] = std::move(index);
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::min(kIndexFetches, chunked.size()); ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (ctx_.cancel->load()) return Error::coded("cancelled");

  // Each index's chunks from where its ".part" file ends; a chunk the file
  // holds earlier is copied from there, so only its first place is wanted.
  struct Planned {
    const BlobGroup* group;
    ChunkIndex index;
    std::vector<size_t> wanted;  // chunks of the index, first places only
    uint64_t offset = 0;         // of its ".part" file
  };
  std::vector<Planned> planned;
  uint64_t rebuilt = 0;
  for (size_t k = 0; k < chunked.size(); ++k) {
    if (!got[k]) continue;
    Planned p{&groups[chunked[k]], std::move(*got[k]), {}, 0};
    std::error_code ec;
    fs::path part = ctx_.staging / (p.group->digest().hex() + ".part");
    if (fs::is_regular_file(fs::symlink_status(part, ec))) {
      uint64_t n = fs::file_size(part, ec);
      if (!ec && n <= p.group->size()) p.offset = n;
    }
    std::map<Digest, bool> seen;
    uint64_t start = 0;
    for (size_t i = 0; i < p.index.chunks.size(); ++i) {
      const IndexedChunk& c = p.index.chunks[i];
      bool first = seen.emplace(c.digest, true).second;
      if (first && start + c.length > p.offset) {
        p.wanted.push_back(i);
        wants_.emplace(c.digest, Want());
      }
      start += c.length;
    }
    rebuilt += p.group->size();
    planned.push_back(std::move(p));
  }
  got.clear();

  // Where those chunks are on this disk: the old files at the groups' paths
  // and the files found right, the largest first, as far as the budget goes;
  // the search ends once every chunk is found.
  if (!planned.empty()) {
    const ChunkParams params = planned.front().index.params;
    std::vector<std::pair<fs::path, uint64_t>> candidates;
    for (const Planned& p : planned)
      for (const FileEntry& e : p.group->entries)
        if (auto target = path_inside(ctx_.install_dir, e.path))
          candidates.emplace_back(*target, kSeedSpan * p.group->size());
    std::vector<std::pair<uint64_t, const std::string*>> right;
    for (const auto& [path, f] : verified)
      if (f.size >= params.min) right.emplace_back(f.size, &path);
    std::stable_sort(right.begin(), right.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [size, path] : right)
      if (auto target = path_inside(ctx_.install_dir, *path)) candidates.emplace_back(*target, size);
    uint64_t budget = kSeedSpan * rebuilt;
    std::vector<Stretch> stretches;
    for (const auto& [path, span] : candidates) {
      if (budget == 0 || seeds_.size() == kSeedFiles) break;
      platform::File in;
      std::error_code ec;
      uint64_t size = fs::file_size(path, ec);
      if (ec || size == 0 || !open_plain(path, in)) continue;
      // Far beyond its span, a file is no likely seed, whatever it claims to
      // hold; and the disk is read for chunks only so far in all.
      uint64_t end = std::min({size, span, budget});
      budget -= end;
      size_t file = seeds_.size();
      seeds_.push_back(std::move(in));
      seed_paths_.push_back(path);
      // A stretch is cut from a little before its start: the cut points fall
      // in step with the file's own within a chunk or two.
      for (uint64_t at = 0; at < end; at += kStretch)
        stretches.push_back({file, at, std::min(end, at + kStretch),
                             at < 2 * uint64_t{params.max} ? 0 : at - 2 * uint64_t{params.max}});
    }
    if (Error e = find_seeds(stretches, params); !e.ok()) return e;
  }

  // Chunks are taken only when they save a few percent of the rest fetched
  // whole; then each missing chunk counts once, however many groups want it.
  for (Planned& p : planned) {
    uint64_t cost = 0;
    for (size_t i : p.wanted)
      if (!wants_[p.index.chunks[i].digest].seed) cost += p.index.chunks[i].stored;
    if (cost >= (p.group->size() - p.offset) / 100 * kChunkWorthPercent) continue;
    for (size_t i : p.wanted) {
      const IndexedChunk& c = p.index.chunks[i];
      Want& w = wants_[c.digest];
      if (w.seed) continue;
      if (w.uses++ == 0) {
        w.planned = true;
        fetch_bytes_ += c.stored;
      } else if (w.uses == 2) {
        spill_bytes_ += c.length;
      }
    }
    indexes_.emplace(p.group->digest(), std::move(p.index));
  }
  spill_bytes_ = std::min(spill_bytes_, kSpillCeiling);
  return Error();
}

// The stretches cut as the indexes' files were, on every core: where a chunk
// of theirs is one of the indexes', it need not be fetched.
Error ChunkStore::find_seeds(const std::vector<Stretch>& stretches, const ChunkParams& p) {
  std::mutex found;
  std::atomic<size_t> missing{wants_.size()};
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t k; (k = next.fetch_add(1)) < stretches.size();) {
      const Stretch& s = stretches[k];
      platform::File& in = seeds_[s.file];
      // Read up to a chunk past the end: the last chunk that starts inside
      // the stretch is cut whole.
      const uint64_t stop = s.end + p.max;
      uint64_t pos = s.cut_from, at = s.cut_from;
      auto read = [&](char* buf, size_t size) -> Result<size_t> {
        if (pos >= stop) return size_t{0};
        Result<size_t> n = in.read_at(pos, buf, std::min<uint64_t>(size, stop - pos));
        if (n.ok()) pos += *n;
        return n;
      };
      (void)each_chunk(read, p, [&](std::string_view chunk) -> Error {
        if (ctx_.cancel->load() || missing.load() == 0) return Error::coded("enough");
        if (at >= s.end) return Error::coded("enough");
        if (at >= s.start) {
          auto it = wants_.find(sha256_digest(chunk));
          if (it != wants_.end()) {
            std::lock_guard<std::mutex> hold(found);
            if (!it->second.seed) {
              it->second.seed = Seed{s.file, at};
              missing.fetch_sub(1);
            }
          }
        }
        at += chunk.size();
        return Error();
      });
      // A file that cannot be read through is no seed past that point; what
      // was found is checked again when it is read.
    }
  };
  std::vector<std::thread> threads;
  size_t count = std::min<size_t>(platform::usable_cores(), stretches.size());
  for (size_t t = 0; t < count; ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (ctx_.cancel->load()) return Error::coded("cancelled");
  return Error();
}

void ChunkStore::counted(const IndexedChunk& c) {
  bool planned = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = wants_.find(c.digest);
    if (it != wants_.end() && it->second.planned) {
      it->second.planned = false;
      planned = true;
    }
  }
  if (!planned) ctx_.progress->total.fetch_add(c.stored);
  ctx_.progress->done.fetch_add(c.stored);
}

void ChunkStore::release(const IndexedChunk& c, bool asked) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = wants_.find(c.digest);
  if (it == wants_.end()) return;
  Want& w = it->second;
  if (!asked && w.uses > 0) --w.uses;
  if (w.uses == 0 && w.planned) {
    w.planned = false;
    ctx_.progress->total.fetch_sub(c.stored);
  }
}

bool ChunkStore::download(const IndexedChunk& c, const ChunkParams& p, std::string& out) {
  std::string frame;
  bool ok = from_hosts(ctx_, chunk_path(c.digest), c.stored, frame,
                       [&](const std::string& f) { return decode_chunk(f, c, p, out).ok(); });
  if (ok) counted(c);
  return ok;
}

void ChunkStore::let_go(std::span<const FileEntry> at) {
  std::unique_lock<std::shared_mutex> alone(seeds_lock_);
  for (const FileEntry& e : at) {
    auto target = path_inside(ctx_.install_dir, e.path);
    for (size_t i = 0; target && i < seeds_.size(); ++i)
      if (seeds_[i].is_open() && seed_paths_[i] == *target) (void)seeds_[i].close();
  }
}

std::optional<std::string> ChunkStore::fetch(const IndexedChunk& c, const ChunkParams& p) {
  std::string out;
  if (download(c, p, out)) return out;
  return std::nullopt;
}

std::optional<std::string> ChunkStore::get(const IndexedChunk& c, const ChunkParams& p) {
  std::string out;
  auto it = wants_.find(c.digest);  // the map's shape is fixed after the plan
  if (it == wants_.end()) return fetch(c, p);
  Want& w = it->second;
  if (w.seed) {
    std::shared_lock<std::shared_mutex> reading(seeds_lock_);
    if (read_chunk(seeds_[w.seed->file], w.seed->at, c, out)) return out;
  }

  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (w.state == Want::kSpilled) {
      hold.unlock();
      platform::File in;
      bool read = in.open(spill_path(c.digest), platform::File::kRead, platform::File::kNoFollow)
                      .ok() &&
                  read_chunk(in, 0, c, out);
      (void)in.close();
      hold.lock();
      if (read) break;
      w.state = Want::kNone;  // gone or spoilt: fetched again
    }
    if (w.state != Want::kFetching) break;
    fetched_.wait(hold);
  }
  if (w.state == Want::kSpilled) {
    if (w.uses > 0 && --w.uses == 0) {
      std::error_code ec;
      fs::remove(spill_path(c.digest), ec);
      w.state = Want::kDropped;
    }
    return out;
  }

  // This group fetches it; the others that want it wait for its spill file.
  bool shared = w.uses > 1;
  w.state = Want::kFetching;
  hold.unlock();
  bool ok = download(c, p, out);
  bool spilled = false;
  if (ok && shared) {
    hold.lock();
    bool room = spilled_ + c.length <= spill_bytes_;
    if (room) spilled_ += c.length;
    hold.unlock();
    std::error_code ec;
    fs::create_directories(ctx_.staging / "shared", ec);
    platform::File f;
    if (room && f.open(spill_path(c.digest), platform::File::kCreate).ok()) {
      spilled = f.write(out.data(), out.size()).ok();
      spilled = f.close().ok() && spilled;
    }
  }
  hold.lock();
  if (w.uses > 0) --w.uses;
  w.state = spilled && w.uses > 0 ? Want::kSpilled : Want::kNone;
  if (spilled && w.uses == 0) {
    std::error_code ec;
    fs::remove(spill_path(c.digest), ec);
  }
  hold.unlock();
  fetched_.notify_all();
  if (ok) return out;
  return std::nullopt;
}

}  // namespace qm
