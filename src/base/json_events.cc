#include "base/json_events.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace qm {

bool EventReader::parse(std::string_view text) {
  if (refused_before_parsing(text)) return false;
  return Json::sax_parse(text, this, nlohmann::detail::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
}

namespace {

// A text in 64 KiB blocks, walked by the parser as by a pointer: an input
// stream would cost a call per character.
struct Blocks {
  const EventReader::BlockSource* read = nullptr;
  std::vector<char> buf = std::vector<char>(64 << 10);
  size_t pos = 0;
  size_t len = 0;
  bool failed = false;

  void next() {
    pos = 0;
    len = 0;
    if (!failed) failed = !(*read)(buf.data(), buf.size(), &len) || len > buf.size();
    // The parser takes a NUL byte for the end of the text; here it ends the
    // reading, and the failure refuses the text.
    if (!failed && std::memchr(buf.data(), 0, len)) failed = true;
    if (failed) len = 0;
  }

  // Only ever compared with the end, which is all the parser does.
  struct Iterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Blocks* blocks = nullptr;  // none: the end
    reference operator*() const { return blocks->buf[blocks->pos]; }
    Iterator& operator++() {
      if (++blocks->pos == blocks->len) blocks->next();
      return *this;
    }
    bool at_end() const { return !blocks || blocks->pos >= blocks->len; }
    bool operator==(const Iterator& other) const { return at_end() == other.at_end(); }
  };
};

}  // namespace

bool EventReader::parse_blocks(const BlockSource& read) {
  Blocks blocks;
  blocks.read = &read;
  blocks.next();
  if (refused_before_parsing({blocks.buf.data(), blocks.len})) return false;
  bool ok = Json::sax_parse(Blocks::Iterator{&blocks}, Blocks::Iterator{}, this,
                            nlohmann::detail::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  return ok && !blocks.failed;
}

bool EventReader::member_key(std::vector<std::string>& seen, const std::string& k,
                             std::initializer_list<std::string_view> known, std::string& current,
                             Unknown unknown) {
  bool is_known = std::find(known.begin(), known.end(), k) != known.end();
  if (!is_known && unknown == Unknown::kMayRepeat) {
    // Not kept in seen: an object of many unknown members costs no search.
    ignore_next();
    return true;
  }
  if (std::find(seen.begin(), seen.end(), k) != seen.end()) return false;
  seen.push_back(k);
  if (is_known) {
    current = k;
  } else {
    ignore_next();
  }
  return true;
}

}  // namespace qm
