// Reading large documents event by event, without building a document tree,
// under the same rules as read_json: one document, no byte-order mark, valid
// UTF-8, nothing after it, at most kMaxJsonDepth levels, and no key repeated
// in an object unless the reader allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.h"

namespace qm {

// Follows a member value the reader does not use; a repeated key inside it
// still spoils the document unless the reader allows repeats there. It keeps
// one key set per open container, so the depth bound is what bounds their
// number.
class SkippedValue {
 public:
  bool active() const { return !open_.empty(); }
  void open(bool object) { open_.push_back({object, {}}); }
  void close() { open_.pop_back(); }
  bool key(std::string& k) {
    return repeats_allowed_ || open_.back().keys.insert(std::move(k)).second;
  }
  // Then no key is kept: a skipped object of many keys costs nothing.
  void allow_repeats() { repeats_allowed_ = true; }

 private:
  struct Container {
    bool object;
    std::unordered_set<std::string> keys;
  };
  std::vector<Container> open_;
  bool repeats_allowed_ = false;
};

// The common part of the readers: containers of ignored members are followed
// by SkippedValue; everything else goes to the subclass.
class EventReader : public nlohmann::json_sax<Json> {
 public:
  // Parses text with this reader; false on any broken rule.
  bool parse(std::string_view text);
  // Fills buf with up to size bytes and sets *got (0 at the end); false when
  // the source cannot be read.
  using BlockSource = std::function<bool(char* buf, size_t size, size_t* got)>;
  // The same for a text read in blocks, so that a large file is never held
  // whole. False also when the source fails.
  bool parse_blocks(const BlockSource& read);

  bool null() override { return skipping() ? true : on_null(); }
  bool boolean(bool v) override { return skipping() ? true : on_bool(v); }
  bool number_integer(number_integer_t v) override { return skipping() ? true : on_integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    return skipping() ? true : on_unsigned(v);
  }
  bool number_float(number_float_t v, const string_t& text) override {
    return skipping() ? true : on_float(v, text);
  }
  bool string(string_t& v) override { return skipping() ? true : on_string(v); }
  bool binary(binary_t&) override { return false; }
  bool key(string_t& k) override { return skip_.active() ? skip_.key(k) : on_key(k); }
  bool start_object(std::size_t) override { return start(true); }
  bool end_object() override { return end(true); }
  bool start_array(std::size_t) override { return start(false); }
  bool end_array() override { return end(false); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 protected:
  // Makes the next value (scalar or container) pass by unseen.
  void ignore_next() { ignore_next_ = true; }
  // The same for the next value only when it is an array or an object; a
  // scalar still reaches the reader.
  void ignore_next_container() { ignore_container_ = true; }
  // Inside the values that pass by unseen, a repeated key is no fault.
  void allow_repeats_in_ignored() { skip_.allow_repeats(); }
  // Whether a member the reader does not know may occur more than once.
  enum class Unknown { kOnce, kMayRepeat };
  // A member's key (seen holds the keys met so far in its object, among the
  // few an object has): a key in known becomes current and may occur once;
  // any other one's value passes by unseen. False when a key that may occur
  // once comes again.
  bool member_key(std::vector<std::string>& seen, const std::string& k,
                  std::initializer_list<std::string_view> known, std::string& current,
                  Unknown unknown = Unknown::kOnce);

  virtual bool on_key(std::string& k) = 0;
  virtual bool on_string(std::string& v) = 0;
  virtual bool on_unsigned(uint64_t v) = 0;
  virtual bool on_null() { return on_other(false); }
  virtual bool on_bool(bool v) { return on_other(v); }
  virtual bool on_integer(int64_t) { return on_other(false); }  // negative ones only
  // text: the number as the document spells it.
  virtual bool on_float(double, const std::string& /*text*/) { return on_other(false); }
  // Booleans, negative and fractional numbers, unless the three above say otherwise.
  virtual bool on_other(bool) = 0;
  virtual bool on_start(bool object) = 0;
  virtual bool on_end(bool object) = 0;

 private:
  // True when the current scalar belongs to an ignored value.
  bool skipping() {
    if (skip_.active()) return true;
    ignore_container_ = false;
    if (!ignore_next_) return false;
    ignore_next_ = false;
    return true;
  }
  bool start(bool object) {
    if (depth_ == kMaxJsonDepth) return false;
    ++depth_;
    if (skip_.active() || ignore_next_ || ignore_container_) {
      ignore_next_ = false;
      ignore_container_ = false;
      skip_.open(object);
      return true;
    }
    return on_start(object);
  }
  bool end(bool object) {
    --depth_;
    if (skip_.active()) {
      skip_.close();
      return true;
    }
    return on_end(object);
  }

  bool ignore_next_ = false;
  bool ignore_container_ = false;
  size_t depth_ = 0;  // containers open, the reader's own and skipped ones alike
  SkippedValue skip_;
};

}  // namespace qm
