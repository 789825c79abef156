// The downloading phase: each distinct content fetched once by its digest,
// streamed into a resumable ".part" file, verified and put in place.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "remote/http.h"
#include "remote/manifest.h"
#include "sync/content_hosts.h"
#include "sync/place.h"
#include "sync/progress.h"
#include "sync/rate_limit.h"

namespace qm {

class ChunkStore;

// The fetch-list entries that share one digest, in fetch-list order. The first
// one gives the size, the ".part" name and the path named in errors.
struct BlobGroup {
  std::span<FileEntry> entries;
  const Digest& digest() const { return entries.front().digest; }
  uint64_t size() const { return entries.front().size; }
};

// The groups of a fetch list, in the order their digests first occur; their
// entries live side by side in one vector, moved in from the fetch list.
struct BlobGroups {
  std::vector<FileEntry> entries;
  std::vector<BlobGroup> groups;
};
BlobGroups group_blobs(std::vector<FileEntry> fetch);

using Pauses = std::array<std::chrono::milliseconds, kMaxRetries>;
inline constexpr Pauses kRetryPauses = {std::chrono::seconds(2), std::chrono::seconds(4),
                                        std::chrono::seconds(8), std::chrono::seconds(16)};

// What the downloads of one job share.
struct DownloadContext {
  std::filesystem::path install_dir;
  std::filesystem::path staging;  // holds the ".part" files
  std::string base;               // the server's base address
  ContentHosts* hosts = nullptr;  // where contents come from; none: the base alone
  HttpClient* client = nullptr;   // thread-safe; its connections are reused
  const std::atomic<bool>* cancel = nullptr;
  // Set by the job once the disk is full: no group starts a transfer after it.
  const std::atomic<bool>* halt = nullptr;
  SyncProgress* progress = nullptr;
  Pauses pauses = kRetryPauses;   // between the five attempts
  RateLimit* limit = nullptr;     // the player's cap, when there is one
  uint64_t receive_window = 0;    // each transfer's, under the cap (see receive_window())
  ChunkStore* chunks = nullptr;   // the groups rebuilt from chunks; none: all fetched whole
};

// A host that fails the group is set aside and the next one resumes the
// ".part" at once, while another stands.
// Answers the records of the group's paths, or "download_failed|path|reason",
// the bare reason when cancelled or halted, or the placement's error. A full
// disk is answered at once as the system's error, without another attempt.
Result<Placed> fetch_blob(const BlobGroup& group, const DownloadContext& ctx);

}  // namespace qm
