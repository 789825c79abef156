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
  // The answer already written as JSON (value is then null): a large answer
  // costs its text, not a document tree.
  std::string written;

  static Reply of(Json v) { return Reply{true, std::move(v), {}, {}, {}}; }
  static Reply of_text(std::string json) { return Reply{true, nullptr, {}, {}, std::move(json)}; }
  static Reply fail(const Error& e) { return Reply{false, nullptr, e.text(), e, {}}; }
  // The answer as JSON text.
  std::string text() const { return written.empty() ? write_json(value) : written; }
  // The answer as a document.
  Json document() const { return written.empty() ? value : read_json(written).take(); }
  // Null on success, or the given error.
  static Reply from(const Error& e) { return e.ok() ? of(nullptr) : fail(e); }
};

}  // namespace qm
