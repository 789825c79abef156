/*
 * Publishes large files as compressed chunks. chunk_file streams a file through each_chunk and
 * gathers chunks into batches of threads × kBatchPerThread. store hashes each batch in parallel
 * and handles each new digest once: it keeps a frame already on the server if it decodes to that
 * chunk, and otherwise compresses and writes a new one. stored_ remembers every chunk known good
 * and its frame size, for later batches and for building the index. write_index then stores the
 * index under its own digest, after all its chunks.
 */
#include "publish/chunks.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "publish/failure.h"
#include "publish/tree.h"

namespace qm {

namespace {

// Enough chunks in flight to keep every core busy, few enough to hold.
constexpr size_t kBatchPerThread = 4;

// Runs work(i) for every i below n on up to `threads` threads.
template <class Work>
void in_parallel(size_t n, unsigned threads, const Work& work) {
  std::atomic<size_t> next{0};
  auto run = [&] {
    // Threads take the next index from a shared counter until none is left; the calling thread
    // works too. Example: n = 3 and 8 threads starts 2 extra threads.
    for (size_t i; (i = next.fetch_add(1)) < n;) work(i);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < std::min<size_t>(threads, n); ++t) pool.emplace_back(run);
  run();
  for (auto& t : pool) t.join();
}

Result<std::string> compress(std::string_view data, int level) {
  // A buffer of ZSTD_compressBound bytes is enough for one call to hold the whole frame.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  ZSTD_CCtx* c = ZSTD_createCCtx();
  if (!c) return Error::coded("zstd: out of memory");
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  // The frame records the chunk's original size.
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
  size_t n = ZSTD_compress2(c, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(n)) return Error::coded(std::string("zstd: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

fs::path below_root(const fs::path& root, const std::string& rel) { return root / rel; }

}  // namespace

struct ChunkWriter::Pending {
  std::string bytes;
  Digest digest;
  uint32_t stored = 0;
  bool fresh = false;  // compressed and written by this run
  Error error;
};

ChunkWriter::ChunkWriter(fs::path root, ChunkOptions options)
    : root_(std::move(root)), options_(options) {
  // hardware_concurrency may return 0, so at least one thread is used.
  if (options_.threads == 0) options_.threads = std::max(1u, std::thread::hardware_concurrency());
}

Error ChunkWriter::store(std::vector<Pending>& batch) {
  in_parallel(batch.size(), options_.threads,
              [&](size_t i) { batch[i].digest = sha256_digest(batch[i].bytes); });
  // Each distinct chunk the server lacks is stored once, by the first of the batch to need it.
  std::vector<size_t> todo;
  std::map<Digest, size_t> first;
  // Chunks already in stored_ are skipped, and inside the batch only the first index of each
  // digest is queued.
  for (size_t i = 0; i < batch.size(); ++i)
    if (!stored_.count(batch[i].digest) && first.emplace(batch[i].digest, i).second)
      todo.push_back(i);
  in_parallel(todo.size(), options_.threads, [&](size_t k) {
    Pending& c = batch[todo[k]];
    fs::path target = below_root(root_, chunk_path(c.digest));
    IndexedChunk want{static_cast<uint32_t>(c.bytes.size()), 0, c.digest};
    // An existing file is kept only when its frame decodes to this chunk; anything else is
    // compressed and written again.
    if (auto held = platform::read_regular_file(target, frame_bound(c.bytes.size()))) {
      std::string back;
      want.stored = static_cast<uint32_t>(held->size());
      if (decode_chunk(*held, want, options_.params, back).ok()) {
        c.stored = want.stored;
        return;
      }
    }
    Result<std::string> frame = compress(c.bytes, options_.level);
    if (!frame.ok()) {
      c.error = frame.error();
      return;
    }
    c.stored = static_cast<uint32_t>(frame->size());
    c.fresh = true;
    c.error = write_file_atomic(target, *frame);
    if (!c.error.ok()) c.error = file_error(target.string(), c.error);
  });
  // Results are gathered on one thread after the parallel work, because stored_ and tally_ are not
  // shared across threads. The first failure in batch order is returned.
  for (size_t i : todo) {
    const Pending& c = batch[i];
    if (!c.error.ok()) return c.error;
    stored_[c.digest] = c.stored;
    if (c.fresh) {
      ++tally_.new_chunks;
      tally_.new_bytes += c.stored;
    }
  }
  return Error();
}

Result<ChunkIndex> ChunkWriter::chunk_file(const fs::path& file, const Digest& digest) {
  platform::File in;
  if (Error e = in.open(file, platform::File::kRead); !e.ok()) return file_error(file.string(), e);
  ChunkIndex index;
  index.params = options_.params;
  Sha256 whole;
  std::vector<Pending> batch;
  const size_t batch_size = size_t{options_.threads} * kBatchPerThread;
  auto flush = [&]() -> Error {
    if (Error e = store(batch); !e.ok()) return e;
    for (const Pending& c : batch)
      index.chunks.push_back({static_cast<uint32_t>(c.bytes.size()), stored_[c.digest], c.digest});
    batch.clear();
    return Error();
  };
  Error e = each_chunk([&](char* buf, size_t size) { return in.read(buf, size); }, options_.params,
                       [&](std::string_view chunk) -> Error {
                         whole.update(chunk.data(), chunk.size());
                         index.size += chunk.size();
                         batch.push_back({std::string(chunk)});
                         return batch.size() < batch_size ? Error() : flush();
                       });
  // This last flush stores the final, partly filled batch.
  if (e.ok()) e = flush();
  if (!e.ok()) return e;
  // The digest of the streamed bytes must match the one the caller hashed earlier; a mismatch
  // means the file changed between the two reads.
  if (whole.digest() != digest)
    return Error::coded(file.string() + " changed while it was published");
  ++tally_.files;
  return index;
}

Result<Digest> ChunkWriter::write_index(const ChunkIndex& index) {
  std::string text = chunk_index_text(index);
  Digest d = sha256_digest(text);
  fs::path target = below_root(root_, chunk_index_path(d));
  // An index already on the server whose bytes match its digest is kept without writing.
  if (holds_blob(target, d.hex())) return d;
  if (Error e = write_file_atomic(target, text); !e.ok()) return file_error(target.string(), e);
  return d;
}

bool holds_blob(const fs::path& file, const std::string& digest) {
  auto info = platform::file_info(file);
  // A missing path or a directory does not hold the blob; anything else is hashed whole.
  if (!info || info->is_directory) return false;
  Result<Hashed> h = hash_file(file);
  return h.ok() && h->digest == digest;
}

}  // namespace qm
