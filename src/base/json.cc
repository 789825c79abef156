#include "base/json.h"

#include <unordered_set>

namespace qm {

namespace {

// Builds the document through the parser's event interface so that repeated
// keys can be seen; the plain parser would silently keep the last one.
// Containers are built on a stack and attached to their parent when they end,
// and objects remember their keys in a hash set: records hold 100,000 files.
// The stack, and so all a document holds open, ends at kMaxJsonDepth.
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

  bool start_object(std::size_t) override {
    if (stack_.size() == kMaxJsonDepth) return false;
    stack_.push_back(Frame{Json::object(), {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (!f.keys.insert(k).second) {
      if (!duplicates_ || !duplicates_(path())) return false;
      f.value.erase(k);  // the last value wins
    }
    f.key = std::move(k);
    return true;
  }
  bool end_object() override { return end_container(); }
  bool start_array(std::size_t) override {
    if (stack_.size() == kMaxJsonDepth) return false;
    stack_.push_back(Frame{Json::array(), {}, {}});
    return true;
  }
  bool end_array() override { return end_container(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  Json take() { return std::move(root_); }

 private:
  struct Frame {
    Json value;
    std::string key;
    std::unordered_set<std::string> keys;
  };

  JsonPath path() const {
    JsonPath p;
    for (size_t i = 0; i + 1 < stack_.size(); ++i) {
      p.push_back(stack_[i].value.is_object() ? stack_[i].key
                                              : std::to_string(stack_[i].value.size()));
    }
    return p;
  }

  bool end_container() {
    Json v = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(v));
  }

  bool put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = stack_.back();
    if (f.value.is_object()) {
      // Appended directly: operator[] would search the ordered members each time.
      using Members = std::vector<std::pair<const std::string, Json>>;
      static_cast<Members&>(f.value.get_ref<Json::object_t&>()).emplace_back(f.key, std::move(v));
    } else {
      f.value.push_back(std::move(v));
    }
    return true;
  }

  const DuplicatePolicy& duplicates_;
  std::vector<Frame> stack_;
  Json root_;
};

}  // namespace

bool refused_before_parsing(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos;
}

std::optional<Json> read_json(std::string_view text, const DuplicatePolicy& duplicates) {
  if (refused_before_parsing(text)) return std::nullopt;
  StrictBuilder builder(duplicates);
  bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return std::nullopt;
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
