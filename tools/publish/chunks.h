// Large files of a build as compressed, content-defined chunks beside their
// whole blobs: each new chunk compressed (on every core) into
// chunks/XX/DIGEST, each file's chunk index into indexes/XX/DIGEST.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/chunker.h"
#include "base/error.h"
#include "base/sha256.h"
#include "remote/chunk_index.h"

namespace qm {

struct ChunkOptions {
  bool enabled = true;
  uint64_t min_file = 1 << 20;  // smaller files are published whole only
  ChunkParams params = kDefaultChunkParams;
  int level = 19;        // zstd's
  unsigned threads = 0;  // 0: one per core
};

struct ChunkTally {
  uint64_t files = 0;       // files published as chunks
  uint64_t new_chunks = 0;  // chunks the server did not have yet
  uint64_t new_bytes = 0;   // their compressed bytes
};

class ChunkWriter {
 public:
  ChunkWriter(std::filesystem::path root, ChunkOptions options);

  // Chunks file (of the expected digest: it may change while we publish),
  // stores each chunk the server lacks and answers the file's chunk index.
  Result<ChunkIndex> chunk_file(const std::filesystem::path& file, const Digest& digest);
  // Stores an index under its digest, once its chunks are all stored.
  Result<Digest> write_index(const ChunkIndex& index);

  const ChunkTally& tally() const { return tally_; }

 private:
  struct Pending;
  Error store(std::vector<Pending>& batch);

  std::filesystem::path root_;
  ChunkOptions options_;
  ChunkTally tally_;
  std::map<Digest, uint32_t> stored_;  // chunks known good on the server: their frame's size
};

// A file the server holds already is kept only when its bytes have the digest
// its name gives (as a chunk: when its frame decodes to that chunk).
bool holds_blob(const std::filesystem::path& file, const std::string& digest);

}  // namespace qm
