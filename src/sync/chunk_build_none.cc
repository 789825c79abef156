// A build without chunk support: every file is fetched whole.
#include "sync/chunk_build.h"
#include "sync/chunk_store.h"

namespace qm {

// Always answers kFallBack with no error, so the caller fetches each file whole and its ".part"
// file is left untouched.
ChunkOutcome continue_from_chunks(const BlobGroup&, const DownloadContext&,
                                  const std::filesystem::path&, PartState) {
  return ChunkOutcome{ChunkOutcome::kFallBack, Error()};
}

ChunkStore::~ChunkStore() = default;
// Plans nothing and never fails, so index_of answers null for every group.
Error ChunkStore::plan(std::span<const BlobGroup>, const std::map<std::string, LocalFile>&) {
  return Error();
}
const ChunkIndex* ChunkStore::index_of(const Digest&) const { return nullptr; }
// No chunk is ever available from store or network: get and fetch both answer nothing.
std::optional<std::string> ChunkStore::get(const IndexedChunk&, const ChunkParams&) {
  return std::nullopt;
}
void ChunkStore::release(const IndexedChunk&, bool) {}
std::optional<std::string> ChunkStore::fetch(const IndexedChunk&, const ChunkParams&) {
  return std::nullopt;
}

}  // namespace qm
