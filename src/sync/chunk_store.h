// The chunks of one job, planned before its downloads: every chunked group's
// index, where each chunk it needs already is on this disk, and which chunks
// several groups share. A shared chunk is fetched once; the groups after the
// first read it back from a spill file in the staging folder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/file.h"
#include "remote/chunk_index.h"
#include "sync/download.h"
#include "sync/records.h"
#include "sync/verified_files.h"

namespace qm {

// Below this share of the rest fetched whole, chunks are worth their requests.
inline constexpr uint64_t kChunkWorthPercent = 97;
// Shared chunks kept for the groups still to use them, at most.
inline constexpr uint64_t kSpillCeiling = uint64_t{1} << 30;

// The chunk's bytes from a file at a position, re-hashed as they are read:
// the file may have changed since it was cut.
bool read_chunk(platform::File& in, uint64_t at, const IndexedChunk& c, std::string& out);

class ChunkStore {
 public:
  explicit ChunkStore(const DownloadContext& ctx) : ctx_(ctx) {}
  ~ChunkStore();  // the spill files go with the job
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // Fetches the indexes of the groups that have one, finds their chunks in
  // the files at the groups' paths and in the files the check found right,
  // and settles which groups are rebuilt from chunks. Only "cancelled" fails it.
  Error plan(std::span<const BlobGroup> groups, const VerifiedFiles& verified);

  // The group's index when it is to be rebuilt from chunks.
  const ChunkIndex* index_of(const Digest& group) const;
  // Bytes the planned rebuilds fetch: each chunk not on this disk once.
  uint64_t fetch_bytes() const { return fetch_bytes_; }
  // Room the spill files may take at most.
  uint64_t spill_bytes() const { return spill_bytes_; }

  // The chunk's checked bytes: from this disk when it is there, else from the
  // spill file of a group that fetched it, else from a content host. Bytes
  // fetched count in the progress (beyond the plan, in its total as well).
  std::optional<std::string> get(const IndexedChunk& c, const ChunkParams& p);
  // A chunk the caller will not take after all (`asked`: it asked get()
  // for it): when no other group wants it, the total no longer counts it.
  void release(const IndexedChunk& c, bool asked);
  // Fetched by the caller's own means: counts as the plan would.
  std::optional<std::string> fetch(const IndexedChunk& c, const ChunkParams& p);
  // Closes the seeds at these paths before a file is placed there: where an
  // open file cannot be renamed over, they would stop the placing. Their
  // chunks are fetched instead.
  void let_go(std::span<const FileEntry> at);

 private:
  struct Seed {
    size_t file = 0;
    uint64_t at = 0;
  };
  struct Want {
    std::optional<Seed> seed;
    uint32_t uses = 0;  // groups that fetch it
    enum State { kNone, kFetching, kSpilled, kDropped } state = kNone;
    bool planned = false;  // counted in fetch_bytes_ and not yet fetched
  };

  bool fetch_index(const Digest& d, uint64_t size, ChunkIndex& out);
  // Bytes [start, end) of a seed file, cut into chunks from cut_from on.
  struct Stretch {
    size_t file = 0;
    uint64_t start = 0, end = 0, cut_from = 0;
  };
  Error find_seeds(const std::vector<Stretch>& stretches, const ChunkParams& p);
  bool download(const IndexedChunk& c, const ChunkParams& p, std::string& out);
  void counted(const IndexedChunk& c);
  std::filesystem::path spill_path(const Digest& d) const;

  const DownloadContext& ctx_;
  std::map<Digest, ChunkIndex> indexes_;  // the groups rebuilt from chunks
  std::map<Digest, Want> wants_;          // every chunk those groups still need
  std::vector<platform::File> seeds_;     // read only at a position: shared by the threads
  std::vector<std::filesystem::path> seed_paths_;
  std::shared_mutex seeds_lock_;  // shared while a seed is read, alone to close one
  uint64_t fetch_bytes_ = 0;
  uint64_t spill_bytes_ = 0;
  std::mutex lock_;  // guards the wants' states, uses and planned flags
  std::condition_variable fetched_;
  uint64_t spilled_ = 0;  // guarded by lock_
};

}  // namespace qm
