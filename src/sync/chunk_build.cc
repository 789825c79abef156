#include "sync/chunk_build.h"

#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "sync/chunk_store.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

struct Source {
  enum From { kStore, kPart } from = kStore;
  uint64_t at = 0;  // in the ".part" file, for kPart
};

// Chunks fetched and checked ahead of the one being written: at most this
// many, and (beyond the next one) at most this many bytes of them, so that
// an index of the largest chunks holds no more memory than one of small ones.
constexpr size_t kAhead = 4;
constexpr uint64_t kAheadBytes = 4 << 20;

class ChunkBuild {
 public:
  ChunkBuild(const BlobGroup& group, const DownloadContext& ctx, const fs::path& part,
             PartState state)
      : group_(group), ctx_(ctx), part_(part), state_(std::move(state)) {}

  ChunkOutcome run() {
    const ChunkIndex* index = ctx_.chunks ? ctx_.chunks->index_of(group_.digest()) : nullptr;
    if (!index) return fall_back();
    index_ = index;
    const auto& chunks = index_->chunks;
    // The ".part" file may end inside a chunk: that chunk's rest comes first.
    size_t k = 0;
    uint64_t start = 0;
    while (k < chunks.size() && start + chunks[k].length <= state_.offset)
      start += chunks[k++].length;
    if (k == chunks.size()) return fall_back();
    uint64_t skip = state_.offset - start;
    plan_sources();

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
            return ctx_.chunks->get(index_->chunks[launched], index_->params);
          });
      }
      in_flight -= chunks[i].length;
      if (ctx_.cancel->load()) return close_after(out, Error::coded("cancelled"));
      const IndexedChunk& c = chunks[i];
      std::optional<std::string> bytes =
          sources_[i].from == Source::kPart ? from_part(c, sources_[i].at) : ahead[i].get();
      if (!bytes) {
        Error closed = out.close();
        // The rest comes whole: what the plan counted of it is not fetched.
        for (size_t j = i; j < chunks.size(); ++j) {
          if (j < launched && ahead[j].valid()) ahead[j].wait();
          if (sources_[j].from == Source::kStore) ctx_.chunks->release(chunks[j], j < launched);
        }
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

  // A chunk the file holds twice is copied from its first place in the
  // ".part" file; every other one comes from the job's store.
  void plan_sources() {
    sources_.resize(index_->chunks.size());
    std::map<Digest, uint64_t> first_at;
    uint64_t start = 0;
    for (size_t i = 0; i < index_->chunks.size(); ++i) {
      const IndexedChunk& c = index_->chunks[i];
      auto [it, first] = first_at.emplace(c.digest, start);
      if (!first) sources_[i] = {Source::kPart, it->second};
      start += c.length;
    }
  }

  // Only once the chunk's first copy is written; on the writing thread.
  std::optional<std::string> from_part(const IndexedChunk& c, uint64_t at) {
    std::string out;
    if (!part_in_.is_open())
      (void)part_in_.open(part_, platform::File::kRead, platform::File::kNoFollow);
    if (part_in_.is_open() && read_chunk(part_in_, at, c, out)) return out;
    return ctx_.chunks->fetch(c, index_->params);
  }

  const BlobGroup& group_;
  const DownloadContext& ctx_;
  const fs::path& part_;
  PartState state_;
  const ChunkIndex* index_ = nullptr;
  std::vector<Source> sources_;  // by chunk
  platform::File part_in_;
};

}  // namespace

ChunkOutcome continue_from_chunks(const BlobGroup& group, const DownloadContext& ctx,
                                  const fs::path& part, PartState state) {
  return ChunkBuild(group, ctx, part, std::move(state)).run();
}

}  // namespace qm
