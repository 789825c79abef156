// What changes the install folder's final contents: putting a verified
// content at its paths, and the end of a successful sync job.
#pragma once

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "remote/manifest.h"
#include "sync/check.h"
#include "sync/good_files.h"
#include "sync/progress.h"
#include "sync/records.h"

namespace qm {

using Placed = std::vector<std::pair<std::string, LocalFile>>;

// The error of a path that could not be replaced or deleted: "file_locked"
// when another program holds the file, else "file_failed"; the system's
// error number stays known.
Error placing_error(const std::string& path, const Error& cause);

// Puts the verified ".part" file at every path of its group (entries share one
// digest, in manifest order): copies to all but the first, then moves it to
// the first. Answers placing_error, or the system's error of a folder that
// cannot be made.
Result<Placed> place_blob(std::span<const FileEntry> entries, const std::filesystem::path& part,
                          const std::filesystem::path& install_dir);

// Clears, before anything is placed, what the old record names and the new
// build drops where a file to fetch must go: a dropped file standing where a
// folder must be made, and dropped files filling a folder that stands where a
// file must be. Files of other items and the player's own stay; placing then
// reports them.
void clear_the_way(const std::filesystem::path& install_dir, const std::string& item,
                   std::span<const FileEntry> fetch,
                   const VerifiedFiles& verified,
                   const std::map<std::string, LocalFile>& old_files);

// Deletes the files that left the item, writes its final record and drops the
// staging folder. A file that would not go is answered (placing_error) and
// stays named, by a record that keeps the old version, for the next job to
// delete; the files deleted leave old.files. Answers the error of a failed
// record write too.
Error finish_item(const std::filesystem::path& install_dir, const std::string& item,
                  const Manifest& manifest, OldRecord& old, const GoodFiles& good,
                  SyncProgress& progress);

// The record of a job that did not finish: the old version, and the old
// record's files with every good one over them.
Error write_partial_record(const std::filesystem::path& install_dir, const std::string& item,
                           const OldRecord& old, const GoodFiles& good);

}  // namespace qm
