#include "sync/json_events.h"

#include <algorithm>

namespace qm {

bool EventReader::parse(std::string_view text) {
  // The parser would skip a byte-order mark on its own; documents must not carry one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return false;
  return Json::sax_parse(text, this, nlohmann::detail::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
}

bool EventReader::parse(std::istream& in) {
  char head[3] = {};
  in.read(head, 3);
  if (in.gcount() == 3 && head[0] == '\xEF' && head[1] == '\xBB' && head[2] == '\xBF') return false;
  in.clear();
  in.seekg(0);
  return Json::sax_parse(in, this, nlohmann::detail::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
}

bool first_time(std::vector<std::string>& seen, const std::string& key) {
  if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
  seen.push_back(key);
  return true;
}

}  // namespace qm
