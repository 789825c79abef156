/*
 * Escapes text for the terminal, decoding UTF-8 one character at a time. Bytes that start no
 * character become \xNN, control code points take the caller's format, and everything else is
 * copied byte for byte. The two entry points differ only in that format.
 */
#include "main/terminal_text.h"

#include <cstdio>

#include "base/utf8.h"

namespace qm {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

std::string escaped(std::string_view text, const char* format) {
  std::string out;
  out.reserve(text.size());
  char buf[8];
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = decode_utf8(text, i);
    // A byte that starts no character is escaped alone, and decoding resumes at the next byte.
    if (c.length == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
      ++i;
      continue;
    }
    if (is_control(c.code)) {
      std::snprintf(buf, sizeof buf, format, static_cast<unsigned>(c.code));
      out += buf;
    } else {
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}

}  // namespace

std::string printable(std::string_view text) { return escaped(text, "\\x%02x"); }

std::string printable_json(std::string_view json) { return escaped(json, "\\u%04x"); }

}  // namespace qm
