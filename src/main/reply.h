#pragma once

#include <string>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace qm {

// What a command answers: a JSON value, or an error string. The string is
// made here, where the answer leaves the native side; callers on this side
// may still ask the error itself.
struct Reply {
  bool ok = true;
  Json value;
  std::string error;
  Error failure;

  static Reply of(Json v) { return Reply{true, std::move(v), {}, {}}; }
  static Reply fail(const Error& e) { return Reply{false, nullptr, e.text(), e}; }
  // Null on success, or the given error.
  static Reply from(const Error& e) { return e.ok() ? of(nullptr) : fail(e); }
};

}  // namespace qm
