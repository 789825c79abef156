#include "sync/chunk_build.h"

#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "remote/chunk_index.h"
#include "remote/manifest.h"
#include "remote/whole_body.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// Where a chunk's bytes are in an old file.
struct Seed {
  size_t file = 0;
  uint64_t at = 0;
};

struct Source {
  enum From { kFetch, kOld, kPart } from = kFetch;
  size_t file = 0;  // of the old files, for kOld
  uint64_t at = 0;  // in that file, or in the ".part" file
};

// Chunks fetched and checked ahead of the one being written: at most this
// many, and (beyond the next one) at most this many bytes of them, so that
// an index of the largest chunks holds no more memory than one of small ones.
constexpr size_t kAhead = 4;
constexpr uint64_t kAheadBytes = 4 << 20;
// How much of an old file is searched for chunks, in sizes of the new file.
constexpr uint64_t kSeedSpan = 4;

class ChunkBuild {
 public:
  ChunkBuild(const BlobGroup& group, const DownloadContext& ctx, const fs::path& part,
             PartState state)
      : group_(group), ctx_(ctx), part_(part), state_(std::move(state)) {}

  ChunkOutcome run() {
    if (!fetch_index()) return fall_back();
    const auto& chunks = index_.chunks;
    // The ".part" file may end inside a chunk: that chunk's rest comes first.
    size_t k = 0;
    uint64_t start = 0;
    while (k < chunks.size() && start + chunks[k].length <= state_.offset)
      start += chunks[k++].length;
    if (k == chunks.size()) return fall_back();
    uint64_t skip = state_.offset - start;
    for (size_t i = k; i < chunks.size(); ++i) wanted_.emplace(chunks[i].digest, std::nullopt);
    if (Error e = find_seeds(); !e.ok()) return failed(e);
    plan_sources(k, start);
    if (!worth_it(k)) return fall_back();

    platform::File out;
    Error opened = state_.offset == 0
                       ? open_new(out)
                       : out.open(part_, platform::File::kAppend, platform::File::kNoFollow);
    if (!opened.ok()) return failed(opened);
    // A few chunks are fetched and checked ahead of the one being written:
    // one request at a time would leave the link idle between chunks.
    std::vector<std::future<std::optional<std::string>>> ahead(chunks.size());
    size_t launched = k;
    uint64_t in_flight = 0;  // bytes of chunks i to launched - 1
    for (size_t i = k; i < chunks.size(); ++i) {
      for (; launched < chunks.size() && launched < i + kAhead &&
             (launched == i || in_flight + chunks[launched].length <= kAheadBytes);
           ++launched) {
        in_flight += chunks[launched].length;
        if (sources_[launched].from != Source::kPart)
          ahead[launched] = std::async(std::launch::async, [this, launched] {
            return get(index_.chunks[launched], sources_[launched]);
          });
      }
      in_flight -= chunks[i].length;
      if (ctx_.cancel->load()) return close_after(out, Error::coded("cancelled"));
      const IndexedChunk& c = chunks[i];
      std::optional<std::string> bytes =
          sources_[i].from == Source::kPart ? from_part(c, sources_[i].at) : ahead[i].get();
      if (!bytes) {
        Error closed = out.close();
        return closed.ok() ? fall_back() : failed(closed);
      }
      if (Error e = out.write(bytes->data() + skip, bytes->size() - skip); !e.ok())
        return close_after(out, e);
      state_.sha.update(bytes->data() + skip, bytes->size() - skip);
      state_.offset += bytes->size() - skip;
      skip = 0;
      state_.progressed();
    }
    if (Error e = out.close(); !e.ok()) return failed(e);
    return {ChunkOutcome::kBuilt, Error()};
  }

 private:
  static ChunkOutcome fall_back() { return {ChunkOutcome::kFallBack, Error()}; }
  static ChunkOutcome failed(Error e) { return {ChunkOutcome::kFailed, std::move(e)}; }
  static ChunkOutcome close_after(platform::File& out, Error e) {
    (void)out.close();
    return failed(std::move(e));
  }

  Error open_new(platform::File& out) {
    std::error_code ec;
    fs::remove(part_, ec);
    return out.open(part_, platform::File::kCreateNew);
  }

  bool fetch_index() {
    const Digest& d = *group_.entries.front().chunks;
    std::string text;
    HttpResult r =
        get_whole(*ctx_.client, ctx_.base + "/" + chunk_index_path(d), kChunkIndexCeiling, &text);
    received(text.size());
    if (r.stage != HttpResult::kDone || r.status != 200 || sha256_digest(text) != d) return false;
    auto index = parse_chunk_index(text, group_.size());
    if (!index) return false;
    index_ = std::move(*index);
    return true;
  }

  // The old files at the group's paths, cut as the index's file was cut:
  // where a chunk of theirs is one of the file's, it need not be fetched.
  Error find_seeds() {
    for (const FileEntry& e : group_.entries) {
      auto target = path_inside(ctx_.install_dir, e.path);
      std::error_code ec;
      // Only a plain file: a link is not followed, a FIFO never waited on.
      if (!target || !fs::is_regular_file(fs::symlink_status(*target, ec))) continue;
      platform::File in;
      if (!in.open(*target, platform::File::kRead, platform::File::kNoFollow).ok()) continue;
      size_t file = seeds_.size();
      uint64_t at = 0;
      Error scanned =
          each_chunk([&](char* buf, size_t size) { return in.read(buf, size); }, index_.params,
                     [&](std::string_view chunk) -> Error {
                       if (ctx_.cancel->load()) return Error::coded("cancelled");
                       // Far beyond the new file's size, an old one is no likely seed,
                       // whatever it claims to hold (a link into /proc, say).
                       if (at > kSeedSpan * group_.size()) return Error::coded("enough");
                       auto it = wanted_.find(sha256_digest(chunk));
                       if (it != wanted_.end() && !it->second) it->second = Seed{file, at};
                       at += chunk.size();
                       return Error();
                     });
      if (scanned.is("cancelled")) return scanned;
      // A file that cannot be read through is no seed past that point; what
      // was found is checked again when it is read.
      seeds_.push_back(std::move(in));
    }
    return Error();
  }

  // Where each chunk from k on comes from: an old file, an earlier place in
  // the ".part" file (a chunk the file holds twice), or the server.
  void plan_sources(size_t k, uint64_t start) {
    sources_.resize(index_.chunks.size());
    std::map<Digest, uint64_t> first_at;
    for (size_t i = k; i < index_.chunks.size(); ++i) {
      const IndexedChunk& c = index_.chunks[i];
      Source& s = sources_[i];
      if (const auto& seed = wanted_[c.digest]) {
        s = {Source::kOld, seed->file, seed->at};
      } else if (auto it = first_at.find(c.digest); it != first_at.end()) {
        s = {Source::kPart, 0, it->second};
      }
      first_at.emplace(c.digest, start);
      start += c.length;
    }
  }

  // Chunks are fetched only when they save a few percent of fetching the rest whole.
  bool worth_it(size_t k) const {
    uint64_t fetched = 0;
    for (size_t i = k; i < index_.chunks.size(); ++i)
      if (sources_[i].from == Source::kFetch) fetched += index_.chunks[i].stored;
    uint64_t rest = group_.size() - state_.offset;
    return fetched < rest / 100 * kChunkWorthPercent;
  }

  // On a thread of its own: touches only what no other chunk's work changes.
  std::optional<std::string> get(const IndexedChunk& c, const Source& s) const {
    std::string out;
    if (s.from == Source::kOld && read_checked(seeds_[s.file], s.at, c, out)) return out;
    if (fetch(c, out)) return out;
    return std::nullopt;
  }

  // Only once the chunk's first copy is written; on the writing thread.
  std::optional<std::string> from_part(const IndexedChunk& c, uint64_t at) {
    std::string out;
    if (!part_in_.is_open())
      (void)part_in_.open(part_, platform::File::kRead, platform::File::kNoFollow);
    if (part_in_.is_open() && read_checked(part_in_, at, c, out)) return out;
    if (fetch(c, out)) return out;
    return std::nullopt;
  }

  // The chunk's bytes from this disk, re-hashed as they are read: the file
  // may have changed since it was cut.
  static bool read_checked(platform::File& in, uint64_t at, const IndexedChunk& c,
                           std::string& out) {
    out.resize(c.length);
    for (size_t got = 0; got < out.size();) {
      Result<size_t> n = in.read_at(at + got, out.data() + got, out.size() - got);
      if (!n.ok() || *n == 0) return false;
      got += *n;
    }
    return sha256_digest(out) == c.digest;
  }

  bool fetch(const IndexedChunk& c, std::string& out) const {
    std::string frame;
    HttpResult r =
        get_whole(*ctx_.client, ctx_.base + "/" + chunk_path(c.digest), c.stored, &frame);
    received(frame.size());
    if (r.stage != HttpResult::kDone || r.status != 200) return false;
    return decode_chunk(frame, c, index_.params, out).ok();
  }

  // What came over the network counts for the speed and against the cap, as
  // a blob's bytes do; a stop ends the wait, and the build sees the stop itself.
  void received(uint64_t n) const {
    ctx_.progress->fetched.fetch_add(n);
    if (ctx_.limit) (void)ctx_.limit->take(n, *ctx_.cancel);
  }

  const BlobGroup& group_;
  const DownloadContext& ctx_;
  const fs::path& part_;
  PartState state_;
  ChunkIndex index_;
  std::map<Digest, std::optional<Seed>> wanted_;  // the chunks still to write, and a seed of each
  std::vector<Source> sources_;                   // by chunk
  mutable std::vector<platform::File> seeds_;     // read only at a position: shared by the threads
  platform::File part_in_;
};

}  // namespace

ChunkOutcome continue_from_chunks(const BlobGroup& group, const DownloadContext& ctx,
                                  const fs::path& part, PartState state) {
  return ChunkBuild(group, ctx, part, std::move(state)).run();
}

}  // namespace qm
