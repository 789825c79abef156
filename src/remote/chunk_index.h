// A large file as compressed, content-defined chunks: its chunk index lists
// the chunks in file order, each stored once on the server as one zstd frame
// under the SHA-256 of its uncompressed bytes. Equal chunks of any file, pack
// or version are one object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/chunker.h"
#include "base/error.h"
#include "base/sha256.h"

namespace qm {

struct IndexedChunk {
  uint32_t length = 0;  // uncompressed
  uint32_t stored = 0;  // the frame's size on the server
  Digest digest;        // of the uncompressed bytes
};

struct ChunkIndex {
  ChunkParams params;
  uint64_t size = 0;  // the whole file's
  std::vector<IndexedChunk> chunks;
};

// Far above the index of any file a game ships (a 16 GiB file of 256 KiB
// chunks takes about 6 MiB).
inline constexpr uint64_t kChunkIndexCeiling = uint64_t{32} << 20;

// Below the base address, beside "blobs/XX/DIGEST".
std::string chunk_index_path(const Digest& index);
std::string chunk_path(const Digest& chunk);

// The index of a file of `size` bytes, or nothing when the text breaks any
// rule: parameters of the chunker's family, every length within them and
// the lengths summing to size, every frame no larger than zstd can make of
// its chunk.
std::optional<ChunkIndex> parse_chunk_index(std::string_view text, uint64_t size);
std::string chunk_index_text(const ChunkIndex& index);

// The largest frame a chunk of `length` bytes may be stored as.
uint64_t frame_bound(uint64_t length);

// The bytes of chunk c from its stored frame, into out: exactly one frame
// that declares c.length as its content size, a window no larger than the
// chunker's maximum, and bytes of c's digest. "bad_chunk|WHY" otherwise.
Error decode_chunk(std::string_view frame, const IndexedChunk& c, const ChunkParams& p,
                   std::string& out);

}  // namespace qm
