/*
 * Drives an EventReader over a whole text, or over a source read in 64 KiB blocks, with the same
 * refusals read_json makes before parsing. It also sorts member keys into known ones, unknown ones
 * that may repeat, and ones that may come once.
 */
#include "base/json_events.h"

#include <algorithm>
#include <cstring>

#include "base/json_scan.h"

namespace qm {

bool EventReader::parse(std::string_view text) {
  if (refused_before_parsing(text)) return false;
  return scan_json(text.data(), text.data() + text.size(), nullptr, *this);
}

namespace {

// A text in 64 KiB blocks.
struct Blocks {
  const EventReader::BlockSource* read = nullptr;
  std::vector<char> buf = std::vector<char>(64 << 10);
  size_t len = 0;
  bool failed = false;

  void next() {
    len = 0;
    // A source that reports more bytes than the buffer holds counts as failed; once failed, no
    // further read is made and every block is empty.
    if (!failed) failed = !(*read)(buf.data(), buf.size(), &len) || len > buf.size();
    // A NUL byte ends the reading, and the failure refuses the text.
    if (!failed && std::memchr(buf.data(), 0, len)) failed = true;
    if (failed) len = 0;
  }
};

}  // namespace

bool EventReader::parse_blocks(const BlockSource& read) {
  Blocks blocks;
  blocks.read = &read;
  blocks.next();
  // Only the first block can start with a byte-order mark; NUL bytes in later blocks are caught by
  // next().
  if (refused_before_parsing({blocks.buf.data(), blocks.len})) return false;
  NextJsonBlock next = [&](const char*& begin, const char*& end) {
    blocks.next();
    begin = blocks.buf.data();
    end = begin + blocks.len;
    return blocks.len > 0;
  };
  bool ok = scan_json(blocks.buf.data(), blocks.buf.data() + blocks.len, next, *this);
  // An empty block after a failure looks like the end of the text, so a complete document could
  // still scan as valid; the failure must refuse it here.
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
