// A file of a group rebuilt from chunks rather than fetched whole, as the
// job's chunk store planned it. The whole blob stays the way out of every fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/error.h"
#include "base/sha256.h"
#include "sync/download.h"

namespace qm {

// The group's ".part" file as its download stands: offset bytes, a prefix of
// the content, all fed to sha. progressed() brings `done` up to offset.
struct PartState {
  Sha256& sha;
  uint64_t& offset;
  std::function<void()> progressed;
};

struct ChunkOutcome {
  enum How {
    kBuilt,     // the ".part" file holds the whole content (still to be verified whole)
    kFallBack,  // fetch the rest whole: the ".part" file still holds a prefix
    kFailed,    // error says why: cancelled, or the ".part" file could not be written
  };
  How how = kFallBack;
  Error error;
};

// Continues the ".part" file up to the whole content from the group's chunk
// index. Every chunk is checked against its digest before it is appended, so
// the file stays a prefix of the content whatever ends the build.
ChunkOutcome continue_from_chunks(const BlobGroup& group, const DownloadContext& ctx,
                                  const std::filesystem::path& part, PartState state);

}  // namespace qm
