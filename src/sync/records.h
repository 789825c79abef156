// What the launcher has installed, kept per item in the install folder's
// hidden state folder so that it moves with the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "remote/manifest.h"

namespace qm {

namespace fs = std::filesystem;

struct LocalFile {
  uint64_t size = 0;
  // A record's text that is no digest reads as the zero digest: it vouches
  // for nothing a manifest names.
  Digest digest;
  uint64_t mtime = 0;
  bool operator==(const LocalFile&) const = default;
};

struct InstalledState {
  std::string version;
  std::string exe;
  // Keyed by the path exactly as the manifest wrote it; std::string orders by bytes.
  std::map<std::string, LocalFile> files;
};

fs::path state_dir(const fs::path& install_dir);
fs::path staging_dir(const fs::path& install_dir);
fs::path record_path(const fs::path& install_dir, const std::string& id);
std::optional<InstalledState> read_record(const fs::path& install_dir, const std::string& id);
// The same record, handed over file by file for records too large to hold
// twice: each entry goes to `each` as it is read (a repeated path comes again,
// and its last value counts). False, after any number of calls, when the
// record counts as absent.
bool read_record_streamed(const fs::path& install_dir, const std::string& id,
                          std::string& version, std::string& exe,
                          const std::function<void(std::string& path, LocalFile& f)>& each);
// Answers the system's error of the failed step.
Error write_record(const fs::path& install_dir, const std::string& id,
                   const InstalledState& state);

// A record's files handed over one by one, in ascending byte order of their
// paths, each path once: `add` answers false when the writer wants no more.
// Lets a job write a record of 100,000 files from where they already are,
// without gathering them into one map first.
using AddFile = std::function<bool(const std::string& path, const LocalFile& f)>;
using EachFile = std::function<bool(const AddFile& add)>;
Error write_record(const fs::path& install_dir, const std::string& id, const std::string& version,
                   const std::string& exe, const EachFile& files);
std::string encode_record(const InstalledState& state);
std::optional<InstalledState> decode_record(const std::string& text);

// Pack id -> installed version, in ascending order of the id.
std::map<std::string, std::string> installed_packs(const fs::path& install_dir);
// The files every other installed item names, in normalised spelling (one
// spelling per file, so that Data/a.pak and Data\a.pak protect each other).
std::set<std::string> files_of_other_items(const fs::path& install_dir, const std::string& id);
// Deletes the item's files that no other item names, and its record. Never fails.
void remove_item(const fs::path& install_dir, const std::string& id);
void prune_empty_parents(const fs::path& install_dir, const fs::path& folder);

class RealFolders;
// Deletes the file at a normalised path that a record names, then the folders
// this left empty. Skipped when its folders pass through a link, or when a
// folder stands there. True when a file went.
bool remove_recorded_file(const fs::path& install_dir, const std::string& norm,
                          RealFolders& folders);

// Last-write time in whole milliseconds since 1970; 0 when unknown.
uint64_t modified_ms(const fs::path& file);

}  // namespace qm
