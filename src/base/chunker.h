// Content-defined chunking (FastCDC: a Gear hash, cut points skipped below the
// minimum, normalized chunking around the average). Equal runs of bytes cut
// into equal chunks wherever they stand in a file, so an insertion costs the
// chunks around it, not every chunk after it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qm {

struct ChunkParams {
  uint32_t min = 64 << 10;
  uint32_t avg = 256 << 10;
  uint32_t max = 2 << 20;
  bool operator==(const ChunkParams&) const = default;
};

// The published defaults: average 256 KiB, a quarter of it at least, eight
// times it at most.
inline constexpr ChunkParams kDefaultChunkParams{};

// Parameters a chunk index may name: avg a power of two from 1 KiB to 4 MiB,
// min = avg / 4 and max = avg * 8, so that a chunk never exceeds 32 MiB.
bool chunk_params_valid(const ChunkParams& p);

// The Gear table is part of the stored format: changing one value changes
// every published boundary. It is the first 256 outputs of splitmix64 seeded
// with 0.
extern const std::array<uint64_t, 256> kGearTable;

// Length of the chunk that starts data: data holds at least p.max bytes, or
// the rest of the file. 0 only for empty data.
size_t chunk_cut(const unsigned char* data, size_t size, const ChunkParams& p);

// Every chunk length of data, in order; they sum to data.size().
std::vector<size_t> chunk_lengths(std::string_view data, const ChunkParams& p);

// Fills buf with up to size bytes and answers how many; 0 at the end.
using ReadSome = std::function<Result<size_t>(char* buf, size_t size)>;
using OnChunk = std::function<Error(std::string_view chunk)>;
// Cuts what read gives into chunks, in order, holding at most twice p.max
// bytes; stops at the first error of read or on_chunk and answers it.
Error each_chunk(const ReadSome& read, const ChunkParams& p, const OnChunk& on_chunk);

}  // namespace qm
