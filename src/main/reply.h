#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace qm {

// What a command answers: a JSON value, or an error string. The string is
// made here, where the answer leaves the native side.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;

  static Reply of(Json v) { return Reply{true, std::move(v), {}}; }
  static Reply fail(const Error& e) { return Reply{false, nullptr, e.text()}; }
  // Null on success, or the given error.
  static Reply from(const Error& e) { return e.ok() ? of(nullptr) : fail(e); }
};

}  // namespace qm
