// A chunk index as a server may send it, and a chunk's frame. An accepted
// index keeps every chunk within the chunker's bounds, sums to the file's
// size and reads back the same from its written form; a frame decodes to
// nothing but the exact bytes its chunk names.
#include "remote/chunk_index.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "require.h"

using qm::fuzz::require;

namespace {

bool same(const qm::ChunkIndex& a, const qm::ChunkIndex& b) {
  if (!(a.params == b.params) || a.size != b.size || a.chunks.size() != b.chunks.size())
    return false;
  for (size_t i = 0; i < a.chunks.size(); ++i) {
    const auto &x = a.chunks[i], &y = b.chunks[i];
    if (x.length != y.length || x.stored != y.stored || x.digest != y.digest) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The file's size the manifest would give: the one the text claims, when it is simple to find.
  uint64_t file_size = 0;
  if (auto at = text.find("\"size\":"); at != std::string_view::npos)
    for (size_t i = at + 7; i < text.size() && text[i] >= '0' && text[i] <= '9' && i < at + 27; ++i)
      file_size = file_size * 10 + (text[i] - '0');
  if (auto index = qm::parse_chunk_index(text, file_size)) {
    require(qm::chunk_params_valid(index->params), "only the chunker's parameters pass");
    uint64_t sum = 0;
    for (const auto& c : index->chunks) {
      require(c.length > 0 && c.length <= index->params.max, "every chunk within the maximum");
      require(c.stored > 0 && c.stored <= qm::frame_bound(c.length),
              "every frame within its bound");
      sum += c.length;
    }
    require(sum == file_size && index->size == file_size, "the chunks make up the file");
    auto again = qm::parse_chunk_index(qm::chunk_index_text(*index), file_size);
    require(again && same(*again, *index), "the written form reads back the same");
  }

  // The same bytes as a frame of a chunk of at most 64 KiB.
  const qm::ChunkParams p{2048, 8192, 65536};
  qm::IndexedChunk c{static_cast<uint32_t>(size % 65536 + 1), static_cast<uint32_t>(size), {}};
  std::string out;
  if (qm::decode_chunk(text, c, p, out).ok())
    require(out.size() == c.length && qm::sha256_digest(out) == c.digest,
            "a frame gives its chunk");
  return 0;
}
