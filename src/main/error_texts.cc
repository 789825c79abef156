#include "main/error_texts.h"

#include <cctype>
#include <vector>

#include "base/json.h"

namespace qm {

namespace {

// ui/i18n.js's English table as JSON, taken out at build time.
const char kEnglish[] =
#include "english_texts.inc"
    ;

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

const Json& table() {
  static const Json t = [] {
    Result<Json> read = read_json(kEnglish);
    return read.ok() ? read.take() : Json::object();
  }();
  return t;
}

const std::string* lookup(const std::string& key) {
  auto it = table().find(key);
  if (it == table().end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::string english_text(const std::string& key, const std::map<std::string, std::string>& vars) {
  const std::string* text = lookup(key);
  if (!text) return key;
  std::string out;
  const std::string& t = *text;
  for (size_t i = 0; i < t.size();) {
    if (t[i] == '{') {
      size_t end = i + 1;
      while (end < t.size() && is_word_char(t[end])) ++end;
      if (end > i + 1 && end < t.size() && t[end] == '}') {
        auto it = vars.find(t.substr(i + 1, end - i - 1));
        if (it != vars.end()) {
          out += it->second;
          i = end + 1;
          continue;
        }
      }
    }
    out += t[i++];
  }
  return out;
}

std::string error_message(const std::string& error) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t bar; (bar = error.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(error.substr(start, bar - start));
  parts.push_back(error.substr(start));
  const std::string* text = lookup("err_" + parts[0]);
  if (!text) return error;
  std::string out;
  const std::string& t = *text;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{' && i + 2 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1])) &&
        t[i + 2] == '}') {
      size_t n = static_cast<size_t>(t[i + 1] - '0') + 1;
      if (n < parts.size()) out += parts[n];
      i += 2;
      continue;
    }
    out += t[i];
  }
  return out;
}

}  // namespace qm
