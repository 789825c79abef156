#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/json.h"

namespace qm {

// What a command answers: a JSON value, or an error string.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;

  static Reply of(Json v) { return Reply{true, std::move(v), {}}; }
  static Reply fail(std::string e) { return Reply{false, nullptr, std::move(e)}; }
  // Null on success, or the given error.
  static Reply from(const std::optional<std::string>& error) {
    return error ? fail(*error) : of(nullptr);
  }
};

}  // namespace qm
