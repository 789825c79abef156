// The sync job: makes one item's files in the install folder equal to one
// published manifest.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "sync/event_sink.h"
#include "remote/trust.h"
#include "remote/manifest.h"
#include "sync/download.h"

namespace qm {

// Knobs that tests shorten or replace; production runs with the defaults.
struct SyncConfig {
  Pauses retry_pauses = kRetryPauses;
  std::chrono::milliseconds progress_period{200};
  // Free bytes on the volume of a folder; nothing when unknown. Empty: ask the system.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_space;
};
// Process-wide; changed only by tests, before a job starts.
SyncConfig& sync_config();

// What a job would fetch from the network and write to the disk.
struct SyncSizes {
  uint64_t download = 0;
  uint64_t write = 0;
};

// One item to make complete: the game ("") or a pack, from the manifest at
// `manifest` below the server's base address.
struct SyncRequest {
  std::filesystem::path install_dir;
  std::string base_url;
  std::string item;
  std::string manifest;
  bool repair = false;
  // The publisher's keys the documents are held to.
  TrustedKeys keys;
  // What the channel says of the manifest.
  Announced announced;
  // The cap on the download rate in bytes per second; 0 for none.
  uint64_t download_limit = 0;
  // Further base addresses for the contents, tried after base_url.
  std::vector<std::string> mirrors;
  // When set, the job only measures into it: it checks the files (trusting
  // the record as an update does), fetches the chunk indexes and finds the
  // chunks on the disk, then stops before it changes anything.
  SyncSizes* measure = nullptr;
};

// Success when the item is complete and recorded.
// `stop` is looked at between pieces of work; `progress` gets "sync-progress".
Error run_sync(const SyncRequest& request, const std::atomic<bool>& stop, EventSink& progress);

// Bytes in units of 1,000,000,000 with one decimal, a tie going to the even digit.
std::string format_gb(uint64_t bytes);
// "disk_space|needed|free" when the files to place and a 512 MiB margin do
// not fit; with nothing to place there is nothing to fit.
Error disk_space_error(uint64_t placing_bytes, std::optional<uint64_t> free_bytes);

}  // namespace qm
