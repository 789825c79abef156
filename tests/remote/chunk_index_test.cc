#include "remote/chunk_index.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

namespace qm {
namespace {

const ChunkParams kSmall{256, 1024, 8192};

// A frame of data as the publisher stores it, or one with a flag or the
// window changed.
std::string frame(std::string_view data, bool content_size = true, int window_log = 0) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, content_size);
  if (window_log) ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n;
  if (content_size) {
    n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  } else {
    // Streamed: the frame does not say how much it holds.
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_compressStream2(c, &o, &in, ZSTD_e_end);
    n = o.pos;
  }
  ZSTD_freeCCtx(c);
  out.resize(n);
  return out;
}

IndexedChunk chunk_of(std::string_view data, std::string_view stored) {
  return {static_cast<uint32_t>(data.size()), static_cast<uint32_t>(stored.size()),
          sha256_digest(data)};
}

TEST(ChunkIndexTest, ReadsWhatItWritesAndNothingOutOfBounds) {
  const std::string h = sha256_hex("x");
  ChunkIndex index{kSmall, 3000, {{1000, 40, sha256_digest("a")}, {2000, 90, sha256_digest("b")}}};
  const std::string text = chunk_index_text(index);
  auto back = parse_chunk_index(text, 3000);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->params, kSmall);
  ASSERT_EQ(back->chunks.size(), 2u);
  EXPECT_EQ(back->chunks[1].length, 2000u);
  EXPECT_EQ(back->chunks[1].stored, 90u);
  EXPECT_EQ(back->chunks[1].digest, sha256_digest("b"));
  EXPECT_FALSE(parse_chunk_index(text, 3001)) << "another file's size";

  auto doc = [&](const std::string& params, const std::string& chunks) {
    return R"({"format":"fastcdc-gear 1",)" + params + R"(,"chunks":[)" + chunks + "]}";
  };
  const std::string p = R"("min":256,"avg":1024,"max":8192,"size":1000)";
  const std::string c = "[1000,\"" + h + "\",40]";
  EXPECT_TRUE(parse_chunk_index(doc(p, c), 1000));
  EXPECT_TRUE(parse_chunk_index(doc(p, c).insert(1, R"("later":[1],)"), 1000));
  const std::string refused[] = {
      doc(p, c + "," + c),                                                   // sums past the size
      doc(p, "[999,\"" + h + "\",40]"),                                      // sums short of it
      doc(R"("min":256,"avg":1024,"max":999,"size":1000)", c),               // not the family
      doc(R"("min":256,"avg":1024,"max":8192,"size":1000,"size":1000)", c),  // repeated
      doc(R"("min":256,"avg":1024,"max":8192)", c),                          // no size
      doc(p, "[1000,\"" + h + "\",2000]"),                                   // frame past the bound
      doc(p, "[1000,\"" + h + "\",0]"),
      doc(p, "[0,\"" + h + "\",1],[1000,\"" + h + "\",40]"),  // an empty chunk
      doc(p, "[1000,\"" + h.substr(1) + "\",40]"),
      doc(p, "[1000,\"" + h + "\",40,1]"),
      doc(p, "[1000,\"" + h + "\",-40]"),
      doc(p, "[1000.0,\"" + h + "\",40]"),
      doc(p, "{\"l\":1000}"),
      doc(p, c).replace(11, 14, "fastcdc-gear 2"),  // another format
      doc(p, c) + "x",
      "[]",
  };
  for (const auto& t : refused) EXPECT_FALSE(parse_chunk_index(t, 1000)) << t;
  // A chunk beyond the maximum is refused even where the sum is right.
  const std::string big = "[9000,\"" + h + "\",100]";
  EXPECT_FALSE(parse_chunk_index(doc(R"("min":256,"avg":1024,"max":8192,"size":9000)", big), 9000));
}

TEST(ChunkIndexTest, DecodesOnlyTheExactFrameOfItsChunk) {
  const std::string data(5000, 'q');
  const std::string good = frame(data);
  const IndexedChunk c = chunk_of(data, good);
  std::string out;
  ASSERT_TRUE(decode_chunk(good, c, kSmall, out).ok());
  EXPECT_EQ(out, data);

  const std::string bomb = frame(std::string(64 << 20, '\0'));  // 64 MiB in a few KiB
  IndexedChunk bomb_as_small = chunk_of(data, bomb);
  const std::string other = frame(std::string(5000, 'r'));
  const std::string wide = frame(std::string(8192, 'w') + std::string(8192, 'v'), true, 20);
  struct Case {
    const char* what;
    std::string frame;
    IndexedChunk chunk;
  } const cases[] = {
      {"truncated", good.substr(0, good.size() - 1), chunk_of(data, good.substr(1))},
      {"longer than the index says", good + "x", c},
      {"two frames", good + good, chunk_of(data, good + good)},
      {"without its content size", frame(data, false), chunk_of(data, frame(data, false))},
      {"another length", frame(data.substr(1)), chunk_of(data, frame(data.substr(1)))},
      {"a decompression bomb", bomb, bomb_as_small},
      {"other bytes", other, chunk_of(data, other)},
      {"a window past the maximum", wide, chunk_of(std::string(16384, 'w'), wide)},
      {"not zstd", std::string(good.size(), 'z'), c},
  };
  for (const auto& k : cases) {
    Error e = decode_chunk(k.frame, k.chunk, kSmall, out);
    EXPECT_TRUE(e.is("bad_chunk")) << k.what << ": " << e.text();
  }
}

}  // namespace
}  // namespace qm
