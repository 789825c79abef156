// JSON as the launcher reads and writes it. Writing keeps members in the order
// they were set; reading is strict so that every document is judged the same way.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace qm {

using Json = nlohmann::ordered_json;

// Far deeper than any document of ours; every reader refuses more, so that
// nothing that walks a document needs room in proportion to the input.
inline constexpr size_t kMaxJsonDepth = 512;

// The keys and array indexes from the document's root down to an object.
using JsonPath = std::vector<std::string>;

// Answers true where a repeated key is allowed (the last value wins); everywhere
// else a repeated key rejects the whole document.
using DuplicatePolicy = std::function<bool(const JsonPath& object_path)>;

// Reads one JSON document: no byte-order mark, nothing but white space after
// it (not even a NUL byte), valid UTF-8, at most kMaxJsonDepth levels deep.
// Numbers keep their kind, so callers can tell a non-negative integer
// (is_number_unsigned) from -1, 1.5 or 1e3. On any failure the error
// "bad_json|WHY" says what was wrong and where.
Result<Json> read_json(std::string_view text, const DuplicatePolicy& duplicates = {});

// True when text cannot be a document whatever the parser says: it starts with
// a byte-order mark (which the parser would skip) or holds a NUL byte (where
// the parser would take the document to end).
bool refused_before_parsing(std::string_view text);

// Compact or indented text; invalid UTF-8 is replaced rather than thrown on.
std::string write_json(const Json& value, int indent = -1);

// Typed member access for decoders: each answers false when the member is
// present with another type (absence is reported through `present`).
bool get_string(const Json& obj, const char* key, std::string& out, bool* present = nullptr);
bool get_bool(const Json& obj, const char* key, bool& out, bool* present = nullptr);
bool get_u64(const Json& obj, const char* key, uint64_t& out, bool* present = nullptr);

}  // namespace qm
