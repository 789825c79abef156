// The calls a JSON reader makes, as text, and what the JSON library's own
// parser makes of a text: the yardstick of our reader in tests and fuzzing.
#pragma once

#include <algorithm>
#include <string>
#include <utility>

#include "base/json.h"
#include "base/json_scan.h"

namespace qm::test {

// Every call a reader gets, one line each.
class JsonCalls : public nlohmann::json_sax<Json> {
 public:
  std::string text;

  bool null() override { return put("null"); }
  bool boolean(bool v) override { return put(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return put("int " + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put("uint " + std::to_string(v)); }
  bool number_float(number_float_t v, const string_t& s) override {
    return put("float " + std::to_string(v) + " " + s);
  }
  bool string(string_t& v) override { return put("str " + v); }
  bool binary(binary_t&) override { return put("binary"); }
  bool key(string_t& k) override { return put("key " + k); }
  bool start_object(std::size_t) override { return put("{"); }
  bool end_object() override { return put("}"); }
  bool start_array(std::size_t) override { return put("["); }
  bool end_array() override { return put("]"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool put(const std::string& line) {
    text += line + "\n";
    return true;
  }
};

// The library parser's answer on text, strict, and its calls.
inline std::pair<bool, std::string> library_calls(const std::string& text) {
  JsonCalls calls;
  bool ok = Json::sax_parse(text, &calls, nlohmann::detail::input_format_t::json, /*strict=*/true,
                            /*ignore_comments=*/false);
  return {ok, calls.text};
}

// scan_json's answer and calls, the text handed over in blocks of `block` bytes.
inline std::pair<bool, std::string> scanned_calls(const std::string& text, size_t block) {
  JsonCalls calls;
  size_t at = std::min(block, text.size());
  NextJsonBlock next = [&](const char*& b, const char*& e) {
    if (at >= text.size()) return false;
    size_t n = std::min(block, text.size() - at);
    b = text.data() + at;
    e = b + n;
    at += n;
    return true;
  };
  bool ok = scan_json(text.data(), text.data() + at, next, calls);
  return {ok, calls.text};
}

}  // namespace qm::test
