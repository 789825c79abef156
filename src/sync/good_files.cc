#include "sync/good_files.h"

#include <algorithm>

namespace qm {

GoodFiles::GoodFiles(VerifiedFiles checked, std::span<const FileEntry> fetched,
                     std::vector<uint64_t> placed_mtime)
    : checked_(std::move(checked)), fetched_(fetched), placed_mtime_(std::move(placed_mtime)) {
  for (size_t i = 0; i < fetched_.size() && i < placed_mtime_.size(); ++i)
    if (placed_mtime_[i] != kNotPlaced) order_.push_back(static_cast<uint32_t>(i));
  auto by_path = [&](uint32_t a, uint32_t b) { return fetched_[a].path < fetched_[b].path; };
  std::stable_sort(order_.begin(), order_.end(), by_path);
  // The last of equal paths stays: one path placed twice keeps its later time.
  auto same = [&](uint32_t a, uint32_t b) { return fetched_[a].path == fetched_[b].path; };
  std::reverse(order_.begin(), order_.end());
  order_.erase(std::unique(order_.begin(), order_.end(), same), order_.end());
  std::reverse(order_.begin(), order_.end());
  order_.shrink_to_fit();
}

bool GoodFiles::contains(const std::string& path) const {
  if (checked_.count(path)) return true;
  auto it =
      std::lower_bound(order_.begin(), order_.end(), path,
                       [&](uint32_t i, const std::string& p) { return fetched_[i].path < p; });
  return it != order_.end() && fetched_[*it].path == path;
}

bool GoodFiles::each(const AddFile& add, const std::map<std::string, LocalFile>* under) const {
  size_t k = 0;
  auto c = checked_.begin();
  std::map<std::string, LocalFile>::const_iterator u, u_end;
  if (under) u = under->begin(), u_end = under->end();
  while (true) {
    // The smallest path at the head of the three, and the first source holding it.
    const std::string* path = nullptr;
    LocalFile f;
    if (k < order_.size()) {
      const FileEntry& e = fetched_[order_[k]];
      path = &e.path;
      f = LocalFile{e.size, e.digest, placed_mtime_[order_[k]]};
    }
    if (c != checked_.end() && (!path || c->first < *path)) {
      path = &c->first;
      f = c->second;
    }
    if (under && u != u_end && (!path || u->first < *path)) {
      path = &u->first;
      f = u->second;
    }
    if (!path) return true;
    // Every source steps past that path; the value taken above is the first's.
    // The text stays where it is while the heads move on.
    const std::string& key = *path;
    if (k < order_.size() && fetched_[order_[k]].path == key) ++k;
    if (c != checked_.end() && c->first == key) ++c;
    if (under && u != u_end && u->first == key) ++u;
    if (!add(key, f)) return false;
  }
}

}  // namespace qm
