/*
 * Rewrites JSON into its sorted, compact spelling from parser events. SortedReader forwards each
 * EventReader event to SortedJson, which builds text for each open container. When an object ends,
 * object_text sorts its members and removes duplicates. The result is put into the parent
 * container, or becomes the output at the outermost level.
 */
#include "base/sorted_json.h"

#include <algorithm>

#include "base/json_events.h"

namespace qm {

void SortedJson::start(bool object) {
  // An array's text starts with "[" so that put can tell the first element by the text's size; an
  // object's text starts empty.
  open_.push_back(Open{object, object ? std::string() : std::string("["), {}});
}

void SortedJson::key(std::string_view k) {
  Open& o = open_.back();
  o.members.push_back(Member{o.text.size(), k.size(), 0});
  o.text += k;
}

void SortedJson::scalar(const Json& v) { put(write_json(v)); }

void SortedJson::end() {
  Open& o = open_.back();
  std::string text = o.object ? object_text(o) : std::move(o.text) + "]";
  open_.pop_back();
  put(std::move(text));
}

void SortedJson::put(std::string value) {
  if (open_.empty()) {
    out_ = std::move(value);
    done_ = true;
    return;
  }
  Open& o = open_.back();
  // Object members need no separator, because the Member offsets mark where each one begins.
  if (!o.object && o.text.size() > 1) o.text += ',';
  o.text += value;
}

std::string SortedJson::object_text(Open& o) {
  std::vector<Member>& m = o.members;
  // Each member ends where the next one begins. For example, {"b":1,"a":2,"b":3} is held as
  // "b1a2b3". Sorted, that gives a@2, b@0, b@4; b@0 is skipped in favour of the later b, giving
  // {"a":2,"b":3}.
  for (size_t i = 0; i < m.size(); ++i) m[i].end = i + 1 < m.size() ? m[i + 1].start : o.text.size();
  auto key = [&](const Member& x) { return std::string_view(o.text).substr(x.start, x.key_len); };
  // Equal keys stay in document order, so the last of each run is the one kept.
  std::sort(m.begin(), m.end(), [&](const Member& a, const Member& b) {
    int c = key(a).compare(key(b));
    return c != 0 ? c < 0 : a.start < b.start;
  });
  std::string out = "{";
  for (size_t i = 0; i < m.size(); ++i) {
    if (i + 1 < m.size() && key(m[i]) == key(m[i + 1])) continue;
    if (out.size() > 1) out += ',';
    // Keys were stored raw, so they are quoted and escaped here.
    out += write_json(Json(key(m[i])));
    out += ':';
    size_t value = m[i].start + m[i].key_len;
    out.append(o.text, value, m[i].end - value);
  }
  out += '}';
  return out;
}

namespace {

class SortedReader : public EventReader {
 public:
  SortedJson sorted;

 private:
  bool on_key(std::string& k) override {
    sorted.key(k);
    return true;
  }
  bool on_string(std::string& v) override { return put(Json(std::move(v))); }
  bool on_unsigned(uint64_t v) override { return put(Json(v)); }
  bool on_null() override { return put(Json(nullptr)); }
  bool on_bool(bool v) override { return put(Json(v)); }
  bool on_integer(int64_t v) override { return put(Json(v)); }
  bool on_float(double, const std::string& text) override {
    sorted.number(text);
    return true;
  }
  bool on_other(bool) override { return false; }
  bool on_start(bool object) override {
    sorted.start(object);
    return true;
  }
  bool on_end(bool) override {
    sorted.end();
    return true;
  }
  bool put(const Json& v) {
    sorted.scalar(v);
    return true;
  }
};

}  // namespace

std::optional<std::string> sorted_json(std::string_view text) {
  SortedReader reader;
  if (!reader.parse(text) || !reader.sorted.done()) return std::nullopt;
  return reader.sorted.take();
}

}  // namespace qm
