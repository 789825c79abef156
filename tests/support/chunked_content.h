// A content published as chunks the way the publishing tool does it, for
// tests that cannot link the tool: the chunk index, its digest, and each
// chunk's frame by its path below the base address.
#pragma once

#include <zstd.h>

#include <map>
#include <string>

#include "base/chunker.h"
#include "base/sha256.h"
#include "remote/chunk_index.h"

namespace qm::test {

// Small chunks: a test file of a few hundred KiB cuts into dozens.
inline constexpr ChunkParams kTestChunks{1024, 4096, 32768};

inline std::string zstd_frame(std::string_view data, int level = 1) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

struct ChunkedContent {
  ChunkIndex index;
  std::string index_text;
  Digest index_digest;
  std::map<std::string, std::string> frames;  // "chunks/XX/DIGEST" -> frame

  explicit ChunkedContent(const std::string& content, const ChunkParams& p = kTestChunks) {
    index.params = p;
    index.size = content.size();
    size_t at = 0;
    for (size_t n : chunk_lengths(content, p)) {
      std::string_view chunk = std::string_view(content).substr(at, n);
      std::string frame = zstd_frame(chunk);
      IndexedChunk c{static_cast<uint32_t>(n), static_cast<uint32_t>(frame.size()),
                     sha256_digest(chunk)};
      index.chunks.push_back(c);
      frames[chunk_path(c.digest)] = std::move(frame);
      at += n;
    }
    set_index(chunk_index_text(index));
  }

  // Replaces the index text; its digest follows.
  void set_index(std::string text) {
    index_text = std::move(text);
    index_digest = sha256_digest(index_text);
  }
  uint64_t stored_bytes() const {
    uint64_t n = 0;
    for (const auto& [p, f] : frames) n += f.size();
    return n;
  }
};

}  // namespace qm::test
