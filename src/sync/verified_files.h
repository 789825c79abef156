// The files a check found right, by path in byte order, each path once.
// A sorted list rather than a map: a node for each of 100,000 files costs an
// up-to-date check more than a tenth of its time, making and freeing them.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/records.h"

namespace qm {

class VerifiedFiles {
 public:
  using Item = std::pair<std::string, LocalFile>;

  VerifiedFiles() = default;
  // Of a repeated path, the first stays.
  explicit VerifiedFiles(std::vector<Item> items) : items_(std::move(items)) {
    auto by_path = [](const Item& a, const Item& b) { return a.first < b.first; };
    auto same = [](const Item& a, const Item& b) { return a.first == b.first; };
    // Published manifests are usually sorted and free of repeats: one pass then.
    if (std::adjacent_find(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
          return !(a.first < b.first);
        }) == items_.end())
      return;
    std::stable_sort(items_.begin(), items_.end(), by_path);
    items_.erase(std::unique(items_.begin(), items_.end(), same), items_.end());
  }
  VerifiedFiles(std::initializer_list<Item> items) : VerifiedFiles(std::vector<Item>(items)) {}

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  std::vector<Item>::const_iterator begin() const { return items_.begin(); }
  std::vector<Item>::const_iterator end() const { return items_.end(); }

  const LocalFile* find(std::string_view path) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), path,
                               [](const Item& a, std::string_view p) { return a.first < p; });
    return it != items_.end() && it->first == path ? &it->second : nullptr;
  }
  size_t count(std::string_view path) const { return find(path) ? 1 : 0; }
  const LocalFile& at(std::string_view path) const {
    if (const LocalFile* f = find(path)) return *f;
    throw std::out_of_range("no verified file at that path");
  }

  bool operator==(const VerifiedFiles&) const = default;

 private:
  std::vector<Item> items_;
};

}  // namespace qm
