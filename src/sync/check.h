// The checking phase: which files of a manifest are already right, and which
// must be fetched.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "remote/manifest.h"
#include "sync/progress.h"
#include "sync/records.h"
#include "sync/verified_files.h"

namespace qm {

struct CheckResult {
  std::vector<FileEntry> fetch;                 // in manifest order
  VerifiedFiles verified;                       // keyed by the path as written
  // A file found right that the old record did not vouch for as it stands.
  bool vouches_anew = false;
};

// The item's install record as the job uses it. An entry that names a
// manifest entry's path with its size and digest is kept only as its time, in
// the manifest's order: a record may list 100,000 files, and the manifest
// already holds the rest of such an entry.
struct OldRecord {
  static constexpr uint64_t kNone = ~uint64_t{0};
  std::string version;
  std::string exe;
  std::map<std::string, LocalFile> files;  // every other entry
  std::vector<uint64_t> matched_mtime;     // per manifest entry, or kNone; emptied by the check
  bool found = false;                      // a record was there
};

// An absent record reads as the empty one; one that cannot be read answers
// read_record's error.
Result<OldRecord> read_old_record(const std::filesystem::path& install_dir,
                                  const std::string& item, const std::vector<FileEntry>& files);

// Answers "cancelled", "bad_manifest|" + the path of an entry whose folders
// pass through a link, the system's error of a file that could not be read,
// or the error of an old record that could not be read. Something other than
// a regular file at an entry's path is fetched.
// Reads the item's old record into old as well: before the check, which
// trusts it, or, for a repair, beside the hashing. The manifest entries are
// moved into the answer. A matched record entry that does not vouch for its
// file is moved to old.files, so that the record written after a failed
// download still names the file. Files are hashed on up to hashing_threads
// threads (0: one per usable core); the answer is the same for any number.
Result<CheckResult> check_files(const std::filesystem::path& install_dir, const std::string& item,
                                std::vector<FileEntry> files, bool repair,
                                const std::atomic<bool>& cancel, SyncProgress& progress,
                                OldRecord& old, unsigned hashing_threads = 0);

}  // namespace qm
