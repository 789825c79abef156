/*
 * Turns keys and error codes into English text, using the page's English table built in as JSON.
 * english_text fills named {word} slots from a map. error_message splits a "code|arg|arg" error
 * and fills numbered {0}..{9} slots from the parts after the code. terminal_error_message puts
 * terminal wording in place for a few codes.
 */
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
  // Parsed once on first use. A table that fails to parse becomes an empty object, so every lookup
  // misses and callers fall back to the raw key or error.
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
      // Only a brace, a word and a closing brace form a slot. "{}", "{a b}" or a name missing from
      // vars is copied as it stands. For example, "Hi {name}" with name=Zoë gives "Hi Zoë", and
      // without name it stays "Hi {name}".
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

namespace {

// own: texts by code that stand in for the screen's.
std::string error_message(const std::string& error, const std::map<std::string, std::string>& own) {
  std::vector<std::string> parts;
  size_t start = 0;
  // "download_failed|pack1|timeout" gives the parts download_failed, pack1 and timeout. An error
  // with no bar is one part, its code.
  for (size_t bar; (bar = error.find('|', start)) != std::string::npos; start = bar + 1)
    parts.push_back(error.substr(start, bar - start));
  parts.push_back(error.substr(start));
  auto mine = own.find(parts[0]);
  const std::string* text = mine != own.end() ? &mine->second : lookup("err_" + parts[0]);
  if (!text) return error;
  std::string out;
  const std::string& t = *text;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '{' && i + 2 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1])) &&
        t[i + 2] == '}') {
      // Only one-digit slots count: {0} takes parts[1]. A slot past the last part becomes empty.
      size_t n = static_cast<size_t>(t[i + 1] - '0') + 1;
      if (n < parts.size()) out += parts[n];
      i += 2;
      continue;
    }
    out += t[i];
  }
  return out;
}

}  // namespace

std::string error_message(const std::string& error) { return error_message(error, {}); }

std::string terminal_error_message(const std::string& error) {
  static const std::map<std::string, std::string> terminal_texts = {
      {"download_failed", "Download failed for {0} ({1}). Run the same command again to resume: "
                          "what arrived is kept."},
      {"server_lost", "The update server stopped answering while {0} was downloading ({1}). Run "
                      "the same command again once it is back: what arrived is kept."},
      {"cannot_write_dir", "Cannot write to {0} ({1}). Choose another install folder with "
                           "quillmarsh-cli set-dir DIR."},
  };
  // The reasons the HTTP client gives when no answer came, or it broke off.
  static const std::string lost[] = {"error sending request ", "request or response body error"};
  const std::string prefix = "download_failed|";
  // rfind at position 0 is a starts-with test.
  if (error.rfind(prefix, 0) == 0) {
    size_t reason = error.find('|', prefix.size());
    for (const std::string& l : lost)
      if (reason != std::string::npos && error.compare(reason + 1, l.size(), l) == 0)
        return error_message("server_lost" + error.substr(prefix.size() - 1), terminal_texts);
  }
  return error_message(error, terminal_texts);
}

}  // namespace qm
