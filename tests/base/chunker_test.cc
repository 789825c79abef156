/*
 * Pins the content-defined chunker. The tests check fixed gear-table entries, exact cut lengths on
 * seeded noise, length bounds, equal cuts whether input is streamed or held whole, edits costing
 * few chunks, and which parameter sets are accepted.
 */
#include "base/chunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "base/sha256.h"
#include "support/game_data.h"

namespace qm {
namespace {

using test::noise;

// Spot checks of indexes 0, 1 and 255; the values are fixed expectations, not recomputed here.
TEST(ChunkerTest, GearTableIsSplitmix64FromZero) {
  EXPECT_EQ(kGearTable[0], 0xe220a8397b1dcdafULL);
  EXPECT_EQ(kGearTable[1], 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(kGearTable[255], 0x5a5832bb47bcf19eULL);
}

// Published boundaries may never move: a launcher would find none of its old chunks.
TEST(ChunkerTest, CutsAtTheFormatsBoundaries) {
  const ChunkParams small{256, 1024, 8192};
  // The 15 lengths sum to 16384, the whole input.
  EXPECT_EQ(chunk_lengths(noise(16384, 1), small),
            (std::vector<size_t>{1144, 1298, 657, 1238, 1052, 1069, 1267, 1088, 1389, 350, 1850,
                                 1102, 1268, 1198, 414}));
  // These 15 lengths sum to 4194304, that is 4 << 20.
  EXPECT_EQ(chunk_lengths(noise(4 << 20, 1), kDefaultChunkParams),
            (std::vector<size_t>{294211, 340544, 346276, 111491, 200405, 302066, 380833, 309050,
                                 356092, 307872, 293125, 324595, 365731, 73791, 188222}));
}

TEST(ChunkerTest, LengthsStayWithinTheirBounds) {
  const ChunkParams p{256, 1024, 8192};
  // Empty input, one byte, 255 bytes, a long uniform run and noise; an empty input may give no
  // lengths at all, and its sum is still 0.
  const std::string cases[] = {"", "x", std::string(255, 'a'), std::string(100000, '\0'),
                               noise(50000, 7)};
  for (const auto& data : cases) {
    auto lengths = chunk_lengths(data, p);
    size_t sum = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      sum += lengths[i];
      EXPECT_LE(lengths[i], p.max);
      // Every chunk but the last must exceed min; the tail takes whatever bytes remain, so it
      // alone may be short.
      if (i + 1 < lengths.size()) EXPECT_GT(lengths[i], p.min);
    }
    EXPECT_EQ(sum, data.size());
  }
  // Bytes that never hash to a cut give chunks of the maximum.
  EXPECT_EQ(chunk_lengths(std::string(100000, '\0'), p).front(), p.max);
}

// A file read a few bytes at a time cuts exactly as when it is held whole.
TEST(ChunkerTest, StreamingCutsAsTheWholeText) {
  const ChunkParams p{256, 1024, 8192};
  const std::string data = noise(60000, 5) + std::string(20000, 'z');
  // Pieces from one byte to more than the whole 80000 bytes, so cuts fall both inside reads and
  // across them.
  for (size_t piece : {1, 7, 8192, 100000}) {
    size_t at = 0;
    std::vector<size_t> got;
    Error e = each_chunk(
        [&](char* buf, size_t size) -> Result<size_t> {
          // Each read gives at most the piece size, the room offered and what is left; once all
          // bytes are given it answers 0.
          size_t n = std::min({piece, size, data.size() - at});
          std::copy_n(data.data() + at, n, buf);
          at += n;
          return n;
        },
        p,
        [&](std::string_view chunk) {
          got.push_back(chunk.size());
          // Returning no error lets the walk go on to the next chunk.
          return Error();
        });
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(got, chunk_lengths(data, p)) << piece;
  }
}

// A set of digests, so repeated chunks count once and their order does not matter.
std::set<Digest> chunk_digests(const std::string& data, const ChunkParams& p) {
  std::set<Digest> out;
  size_t at = 0;
  for (size_t n : chunk_lengths(data, p)) {
    out.insert(sha256_digest(std::string_view(data).substr(at, n)));
    at += n;
  }
  return out;
}

TEST(ChunkerTest, AnEditCostsOnlyTheChunksAroundIt) {
  const std::string old_file = noise(8 << 20, 3);
  struct Case {
    const char* what;
    std::string new_file;
  };
  std::string changed = old_file;
  // Flips the lowest bit of the byte at offset 5 MiB.
  changed[5 << 20] ^= 1;
  const Case cases[] = {
      {"insertion near the start",
       old_file.substr(0, 1000) + noise(100, 9) + old_file.substr(1000)},
      {"deletion", old_file.substr(0, 3 << 20) + old_file.substr((3 << 20) + 4096)},
      {"one byte changed", changed},
  };
  auto old_chunks = chunk_digests(old_file, kDefaultChunkParams);
  for (const auto& c : cases) {
    // Counts new chunks whose digest the old file lacks; at most two may differ, so cuts must
    // settle back onto the old ones soon after each edit.
    size_t fresh = 0;
    for (const auto& d : chunk_digests(c.new_file, kDefaultChunkParams))
      fresh += !old_chunks.count(d);
    EXPECT_GE(fresh, 1u) << c.what;
    EXPECT_LE(fresh, 2u) << c.what;
  }
}

TEST(ChunkerTest, OnlyTheFormatsParameterFamilyIsValid) {
  EXPECT_TRUE(chunk_params_valid(kDefaultChunkParams));
  EXPECT_TRUE(chunk_params_valid({256, 1024, 8192}));
  // Refused: all zeros, a set scaled down, values that are not powers of two, one off at either
  // end, and a set scaled far up.
  const ChunkParams refused[] = {{0, 0, 0},         {64, 256, 2048},
                                 {256, 1000, 8000}, {255, 1024, 8192},
                                 {256, 1024, 8193}, {2 << 20, 8 << 20, 64 << 20}};
  for (const auto& p : refused) EXPECT_FALSE(chunk_params_valid(p)) << p.avg;
}

}  // namespace
}  // namespace qm
