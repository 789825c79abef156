#include "base/chunker.h"

#include <algorithm>
#include <bit>

namespace qm {

namespace {

constexpr std::array<uint64_t, 256> make_gear_table() {
  std::array<uint64_t, 256> t{};
  uint64_t state = 0;
  for (auto& v : t) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    v = z ^ (z >> 31);
  }
  return t;
}

// The top bits of the hash depend on the most recent bytes (bit k on the last
// k + 1), so the masks take them from the top: a cut depends on a window of
// up to 64 bytes.
constexpr uint64_t top_bits(int n) { return n <= 0 ? 0 : ~uint64_t{0} << (64 - n); }

}  // namespace

const std::array<uint64_t, 256> kGearTable = make_gear_table();

bool chunk_params_valid(const ChunkParams& p) {
  return p.avg >= (1u << 10) && p.avg <= (4u << 20) && std::has_single_bit(p.avg) &&
         p.min == p.avg / 4 && p.max == p.avg * 8;
}

size_t chunk_cut(const unsigned char* data, size_t size, const ChunkParams& p) {
  if (size <= p.min) return size;
  size_t end = std::min<size_t>(size, p.max);
  size_t normal = std::min<size_t>(end, p.avg);
  // Normalized chunking, level two: a harder mask before the average and an
  // easier one after it pull lengths towards the average.
  int bits = std::countr_zero(p.avg);
  const uint64_t hard = top_bits(bits + 2), easy = top_bits(bits - 2);
  uint64_t h = 0;
  size_t i = p.min;
  for (; i < normal; ++i) {
    h = (h << 1) + kGearTable[data[i]];
    if (!(h & hard)) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + kGearTable[data[i]];
    if (!(h & easy)) return i + 1;
  }
  return end;
}

std::vector<size_t> chunk_lengths(std::string_view data, const ChunkParams& p) {
  std::vector<size_t> out;
  auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (size_t at = 0; at < data.size();) {
    size_t n = chunk_cut(bytes + at, data.size() - at, p);
    out.push_back(n);
    at += n;
  }
  return out;
}

Error each_chunk(const ReadSome& read, const ChunkParams& p, const OnChunk& on_chunk) {
  std::vector<char> buf(size_t{p.max} * 2);
  size_t start = 0, end = 0;
  bool at_end = false;
  for (;;) {
    while (!at_end && end - start < p.max) {
      if (end == buf.size()) {
        std::copy(buf.begin() + start, buf.begin() + end, buf.begin());
        end -= start;
        start = 0;
      }
      Result<size_t> n = read(buf.data() + end, buf.size() - end);
      if (!n.ok()) return n.error();
      if (*n == 0) at_end = true;
      end += *n;
    }
    if (start == end) return Error();
    size_t n =
        chunk_cut(reinterpret_cast<const unsigned char*>(buf.data()) + start, end - start, p);
    if (Error e = on_chunk(std::string_view(buf.data() + start, n)); !e.ok()) return e;
    start += n;
  }
}

}  // namespace qm
