#include "main/error_texts.h"

#include <cctype>
#include <vector>

namespace qm {

namespace {

const char kScript[] =
#include "i18n_js.inc"
    ;

void skip_space_and_comments(std::string_view s, size_t& i) {
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
    } else if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else {
      return;
    }
  }
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A double-quoted literal, escapes kept as written; the JSON reader judges them.
bool take_string(std::string_view s, size_t& i, std::string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  size_t start = i++;
  while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
  if (i >= s.size()) return false;
  out = std::string(s.substr(start, ++i - start));
  return true;
}

const Json& table() {
  static const Json t = parse_english_table(kScript).value_or(Json::object());
  return t;
}

const std::string* lookup(const std::string& key) {
  auto it = table().find(key);
  if (it == table().end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<Json> parse_english_table(std::string_view s) {
  size_t i = s.find("const I18N");
  if (i == std::string_view::npos) return std::nullopt;
  // The first "en" key of the table, then its object.
  for (i = s.find("en", i); i != std::string_view::npos; i = s.find("en", i + 2)) {
    if (is_word_char(s[i - 1]) || (i + 2 < s.size() && is_word_char(s[i + 2]))) continue;
    size_t j = i + 2;
    skip_space_and_comments(s, j);
    if (j < s.size() && s[j] == ':') {
      i = j + 1;
      break;
    }
  }
  if (i == std::string_view::npos) return std::nullopt;
  skip_space_and_comments(s, i);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  ++i;
  std::string json = "{";
  for (;;) {
    skip_space_and_comments(s, i);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == '}') break;
    std::string key;
    if (s[i] == '"') {
      if (!take_string(s, i, key)) return std::nullopt;
    } else {
      size_t start = i;
      while (i < s.size() && is_word_char(s[i])) ++i;
      if (i == start) return std::nullopt;
      key = "\"" + std::string(s.substr(start, i - start)) + "\"";
    }
    skip_space_and_comments(s, i);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    ++i;
    skip_space_and_comments(s, i);
    std::string value;
    if (!take_string(s, i, value)) return std::nullopt;
    if (json.size() > 1) json += ",";
    json += key + ":" + value;
    skip_space_and_comments(s, i);
    if (i < s.size() && s[i] == ',') ++i;
  }
  json += "}";
  Result<Json> table = read_json(json);
  if (!table.ok()) return std::nullopt;
  return table.take();
}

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
