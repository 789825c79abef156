// The files a sync job found right or made right, kept where they already
// are: the check's map, and the fetched entries with the time each got when
// placed. A map node for each of 100,000 fetched files would hold as much
// again as the entries themselves.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "remote/manifest.h"
#include "sync/records.h"
#include "sync/verified_files.h"

namespace qm {

class GoodFiles {
 public:
  static constexpr uint64_t kNotPlaced = ~uint64_t{0};

  // placed_mtime holds, for each fetched entry, its file's time once placed, or
  // kNotPlaced. Where a fetched path comes more than once, the last placed counts.
  GoodFiles(VerifiedFiles checked, std::span<const FileEntry> fetched,
            std::vector<uint64_t> placed_mtime);

  bool contains(const std::string& path) const;

  // Every file once, in byte order of its path, as a record lists them; a
  // file placed now counts over a checked one of the same path, and both over
  // one of `under` (an old record's files, for a job that did not finish).
  bool each(const AddFile& add, const std::map<std::string, LocalFile>* under = nullptr) const;

 private:
  VerifiedFiles checked_;
  std::span<const FileEntry> fetched_;
  std::vector<uint64_t> placed_mtime_;
  std::vector<uint32_t> order_;  // the placed entries by path, each path once
};

}  // namespace qm
