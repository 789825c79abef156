#include "base/json.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace qm {

namespace {

using Members = std::vector<std::pair<const std::string, Json>>;

// An object's members, appended directly: operator[] and erase would search
// the ordered members each time.
Members& members(Json& object) { return static_cast<Members&>(object.get_ref<Json::object_t&>()); }

// Builds the document through the parser's event interface so that repeated
// keys can be seen; the plain parser would silently keep the last one.
// Containers are built on a stack and attached to their parent when they end,
// and objects find their keys in a hash map: records hold 100,000 files. The
// stack, and so all a document holds open, ends at kMaxJsonDepth. A repeated
// key costs the same at any depth and in any width.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(const DuplicatePolicy& duplicates) : duplicates_(duplicates) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return start(Json::object()); }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    size_t ordinal = f.keys_seen++;
    auto [at, fresh] = f.places.try_emplace(k, members(f.value).size());
    if (!fresh) {
      if (!duplicates_ || !duplicates_(path_)) {
        error_ = "the key \"" + k + "\" is repeated";
        return false;
      }
      // The last value wins, and the member moves to where its key last came.
      if (f.last_seen.empty()) {
        f.last_seen.resize(members(f.value).size());
        for (size_t i = 0; i < f.last_seen.size(); ++i) f.last_seen[i] = i;
      }
      f.last_seen[at->second] = ordinal;
      f.replace = at->second;
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() override { return end_container(); }
  bool start_array(std::size_t) override { return start(Json::array()); }
  bool end_array() override { return end_container(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The library's text without its "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    size_t tag = what.find("] ");
    if (what.starts_with('[') && tag != std::string_view::npos) what.remove_prefix(tag + 2);
    error_ = what;
    return false;
  }

  Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  static constexpr size_t kNone = SIZE_MAX;

  struct Frame {
    Json value;
    std::string key;                                 // of the member being read
    std::unordered_map<std::string, size_t> places;  // each key's place among the members
    size_t keys_seen = 0;
    size_t replace = kNone;         // the place the coming value takes: its key is repeated
    std::vector<size_t> last_seen;  // per member, when its key last came; once a key repeats
  };

  bool start(Json value) {
    if (stack_.size() == kMaxJsonDepth) {
      error_ = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
      return false;
    }
    // The policy's path, kept as containers open and close rather than built
    // for each repeated key.
    if (duplicates_ && !stack_.empty()) path_.push_back(place_in(stack_.back()));
    stack_.push_back(Frame{std::move(value)});
    return true;
  }

  static std::string place_in(const Frame& f) {
    return f.value.is_object() ? f.key : std::to_string(f.value.size());
  }

  bool end_container() {
    Frame& f = stack_.back();
    if (!f.last_seen.empty()) in_last_seen_order(f);
    Json v = std::move(f.value);
    stack_.pop_back();
    if (duplicates_ && !stack_.empty()) path_.pop_back();
    return put(std::move(v));
  }

  static void in_last_seen_order(Frame& f) {
    Members& from = members(f.value);
    std::vector<size_t> order(from.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return f.last_seen[a] < f.last_seen[b]; });
    Json out = Json::object();
    Members& to = members(out);
    to.reserve(from.size());
    for (size_t i : order) to.emplace_back(from[i].first, std::move(from[i].second));
    f.value = std::move(out);
  }

  bool put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (!f.value.is_object()) {
      f.value.push_back(std::move(v));
    } else if (f.replace != kNone) {
      members(f.value)[f.replace].second = std::move(v);
      f.replace = kNone;
    } else {
      members(f.value).emplace_back(f.key, std::move(v));
      if (!f.last_seen.empty()) f.last_seen.push_back(f.keys_seen - 1);
    }
    return true;
  }

  const DuplicatePolicy& duplicates_;
  std::vector<Frame> stack_;
  JsonPath path_;  // from the root down to the innermost open container
  Json root_;
  std::string error_;
};

}  // namespace

bool refused_before_parsing(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

Result<Json> read_json(std::string_view text, const DuplicatePolicy& duplicates) {
  if (refused_before_parsing(text)) return Error::coded("bad_json", {"a byte-order mark or a NUL byte"});
  StrictBuilder builder(duplicates);
  bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return Error::coded("bad_json", {builder.error()});
  return builder.take();
}

std::string write_json(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

namespace {
const Json* member(const Json& obj, const char* key, bool* present) {
  auto it = obj.find(key);
  if (present) *present = it != obj.end();
  return it == obj.end() ? nullptr : &*it;
}
}  // namespace

bool get_string(const Json& obj, const char* key, std::string& out, bool* present) {
  const Json* v = member(obj, key, present);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool get_bool(const Json& obj, const char* key, bool& out, bool* present) {
  const Json* v = member(obj, key, present);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool get_u64(const Json& obj, const char* key, uint64_t& out, bool* present) {
  const Json* v = member(obj, key, present);
  if (!v) return true;
  if (!v->is_number_unsigned()) return false;
  out = v->get<uint64_t>();
  return true;
}

}  // namespace qm
