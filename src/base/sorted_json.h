// JSON in its one normal spelling: compact, every object's keys in ascending
// order of their bytes at every depth, of a repeated key only the last value.
// Written as the parser's events come, without a document tree: a tree spends
// tens of bytes on each "[]" or "a":0 of a hostile document.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace qm {

// Takes one value's events in document order. Each open container holds its
// members as text; an object sorts its members when it ends and becomes text
// in its parent. The open containers are a list, not the call stack.
class SortedJson {
 public:
  void start(bool object);
  // Only directly inside an object, before its value.
  void key(std::string_view k);
  // A string, number, boolean or null.
  void scalar(const Json& v);
  // A number as the document spells it: a fraction or exponent keeps its
  // spelling ("1E14" would be written as 17 characters).
  void number(std::string_view text) { put(std::string(text)); }
  void end();
  // True once the outermost value is whole.
  bool done() const { return done_; }
  std::string take() { return std::move(out_); }

 private:
  struct Member {
    size_t start;    // of the key's bytes in the container's text
    size_t key_len;  // the value's text follows the key
    size_t end;
  };
  struct Open {
    bool object;
    std::string text;  // an array's "[a,b"; an object's keys and values, unquoted and run together
    std::vector<Member> members;
  };
  void put(std::string value);
  static std::string object_text(Open& o);

  std::vector<Open> open_;
  std::string out_;
  bool done_ = false;
};

// Any JSON text in the normal spelling, repeated keys allowed; nothing when
// it is not one JSON document under read_json's other rules.
std::optional<std::string> sorted_json(std::string_view text);

}  // namespace qm
