/*
 * Reads, writes and checks chunk indexes, and turns one stored chunk frame back into its bytes.
 * parse_chunk_index takes the index text and the size the file must have. It checks the format tag
 * and the chunker parameters, then each entry [length, hex digest, stored size], adding up the
 * lengths until they equal that size. chunk_index_text writes the same fields in the same order.
 * decode_chunk checks a frame fetched from chunk_path against its IndexedChunk and the index's
 * parameters, both before and after decompressing it.
 */
#include "remote/chunk_index.h"

#include <algorithm>
#include <bit>

#include "base/json.h"

#define ZSTD_STATIC_LINKING_ONLY  // the frame header's window size
#include <zstd.h>

namespace qm {

namespace {

constexpr const char* kFormat = "fastcdc-gear 1";

// Fans objects out by the first two hex digits of the digest: folder "chunks" and a digest
// starting "ab" give "chunks/ab/ab…".
std::string below(const char* folder, const Digest& d) {
  std::string hex = d.hex();
  return std::string(folder) + "/" + hex.substr(0, 2) + "/" + hex;
}

bool get_u32(const Json& v, uint32_t& out) {
  // Negative, fractional and too-large values are refused rather than truncated.
  if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) return false;
  out = static_cast<uint32_t>(v.get<uint64_t>());
  return true;
}

Error bad_chunk(const char* why) { return Error::coded("bad_chunk", {why}); }

}  // namespace

std::string chunk_index_path(const Digest& index) { return below("indexes", index); }
std::string chunk_path(const Digest& chunk) { return below("chunks", chunk); }

uint64_t frame_bound(uint64_t length) { return ZSTD_COMPRESSBOUND(length); }

std::optional<ChunkIndex> parse_chunk_index(std::string_view text, uint64_t size) {
  // Checked before parsing, so oversized text is never read into a document.
  if (text.size() > kChunkIndexCeiling) return std::nullopt;
  auto doc = read_json(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  const Json& d = *doc;
  std::string format;
  bool has_format = false;
  ChunkIndex index;
  if (!get_string(d, "format", format, &has_format) || format != kFormat) return std::nullopt;
  auto min = d.find("min"), avg = d.find("avg"), max = d.find("max"), chunks = d.find("chunks");
  if (min == d.end() || avg == d.end() || max == d.end() || chunks == d.end()) return std::nullopt;
  if (!get_u32(*min, index.params.min) || !get_u32(*avg, index.params.avg) ||
      !get_u32(*max, index.params.max) || !chunk_params_valid(index.params))
    return std::nullopt;
  bool has_size = false;
  if (!get_u64(d, "size", index.size, &has_size) || !has_size || index.size != size)
    return std::nullopt;
  // Every chunk holds at least one byte, so more entries than bytes could never sum to size; this
  // also bounds the reserve below.
  if (!chunks->is_array() || chunks->size() > size) return std::nullopt;
  index.chunks.reserve(chunks->size());
  uint64_t sum = 0;
  for (const Json& c : *chunks) {
    IndexedChunk ic;
    if (!c.is_array() || c.size() != 3 || !get_u32(c[0], ic.length) || !c[1].is_string() ||
        !get_u32(c[2], ic.stored))
      return std::nullopt;
    auto digest = parse_digest(c[1].get_ref<const std::string&>());
    if (!digest || ic.length == 0 || ic.length > index.params.max || ic.stored == 0 ||
        ic.stored > frame_bound(ic.length))
      return std::nullopt;
    ic.digest = *digest;
    sum += ic.length;
    // Stops at the first entry that overshoots, so the sum cannot grow without limit.
    if (sum > size) return std::nullopt;
    index.chunks.push_back(ic);
  }
  // Exact equality: size 0 passes only with an empty chunk list.
  if (sum != size) return std::nullopt;
  return index;
}

std::string chunk_index_text(const ChunkIndex& index) {
  Json chunks = Json::array();
  for (const auto& c : index.chunks)
    chunks.push_back(Json::array({c.length, c.digest.hex(), c.stored}));
  Json doc{{"format", kFormat},       {"min", index.params.min}, {"avg", index.params.avg},
           {"max", index.params.max}, {"size", index.size},      {"chunks", std::move(chunks)}};
  return write_json(doc) + "\n";
}

Error decode_chunk(std::string_view frame, const IndexedChunk& c, const ChunkParams& p,
                   std::string& out) {
  if (frame.size() != c.stored) return bad_chunk("size");
  // This returns the length of the first frame only, or an error code. Matching the whole input
  // means exactly one frame with no trailing bytes.
  if (ZSTD_findFrameCompressedSize(frame.data(), frame.size()) != frame.size())
    return bad_chunk("not one frame");
  ZSTD_frameHeader head;
  // Skippable frames fail, as does a header without a content size, whose marker value no 32-bit
  // length can equal.
  if (ZSTD_getFrameHeader(&head, frame.data(), frame.size()) != 0 || head.frameType != ZSTD_frame ||
      head.frameContentSize != c.length)
    return bad_chunk("content size");
  // The exponent of p.max rounded up to a power of two: a max of 262144 gives 18, and 300000 gives
  // 19.
  const int window_log = std::bit_width(std::bit_ceil(uint64_t{p.max})) - 1;
  if (head.windowSize > (uint64_t{1} << window_log)) return bad_chunk("window");
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) return bad_chunk("memory");
  // The decoder gets the same cap, but never below the smallest window log zstd allows.
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, std::max(window_log, ZSTD_WINDOWLOG_MIN));
  out.resize(c.length);
  size_t n = ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size());
  // Freed before the result is judged, so no exit path leaks the context.
  ZSTD_freeDCtx(dctx);
  if (ZSTD_isError(n) || n != c.length) return bad_chunk("frame");
  // The digest is checked last, on fully decoded bytes of the declared length.
  if (sha256_digest(out) != c.digest) return bad_chunk("digest");
  return Error();
}

}  // namespace qm
