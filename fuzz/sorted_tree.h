// The reference for sorted JSON: a document tree with every object's keys in
// byte order, sorted in the tree (small inputs only: a tree costs much).
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace qm::fuzz {

inline Json sorted_tree(Json root) {
  std::vector<Json*> pending{&root};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (v->is_object()) {
      std::vector<std::pair<std::string, Json>> members;
      for (auto& [k, child] : v->items()) members.emplace_back(k, std::move(child));
      std::stable_sort(members.begin(), members.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      Json out = Json::object();
      for (auto& [k, child] : members) out[k] = std::move(child);
      *v = std::move(out);
    }
    if (v->is_structured())
      for (Json& child : *v) pending.push_back(&child);
  }
  return root;
}

}  // namespace qm::fuzz
