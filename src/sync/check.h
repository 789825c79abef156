// The checking phase: which files of a manifest are already right, and which
// must be fetched.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "remote/manifest.h"
#include "sync/progress.h"
#include "sync/records.h"

namespace qm {

struct CheckResult {
  std::vector<FileEntry> fetch;                 // in manifest order
  std::map<std::string, LocalFile> verified;    // keyed by the path as written
};

// Answers "cancelled" or the error text of a file that could not be read.
// The entries are moved into the answer, and so are the old record's entries
// that vouch for a file (a manifest may list 100,000 files).
std::variant<CheckResult, std::string> check_files(const std::filesystem::path& install_dir,
                                                   std::vector<FileEntry> files,
                                                   std::map<std::string, LocalFile>& old_files,
                                                   bool repair, const std::atomic<bool>& cancel,
                                                   SyncProgress& progress);

}  // namespace qm
