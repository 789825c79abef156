// A build without chunk support: every file is fetched whole.
#include "sync/chunk_build.h"

namespace qm {

ChunkOutcome continue_from_chunks(const BlobGroup&, const DownloadContext&,
                                  const std::filesystem::path&, PartState) {
  return ChunkOutcome{ChunkOutcome::kFallBack, Error()};
}

}  // namespace qm
