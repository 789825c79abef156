/*
 * Decodes, checks, repairs and case-folds UTF-8, and converts between UTF-8 text and filesystem
 * paths. The other functions share decode_utf8, which returns length 0 for a bad sequence.
 * valid_utf8 treats that as failure, lossy_utf8 and utf8_path turn it into U+FFFD, and fold_case
 * copies the byte through unchanged. append_utf8 is the matching encoder.
 */
#include "base/utf8.h"

namespace qm {

Utf8Char decode_utf8(std::string_view text, size_t i) {
  // i must be below text.size(), since text[i] is read without a check.
  unsigned char lead = static_cast<unsigned char>(text[i]);
  // Lead bytes 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx give lengths 1 to 4; continuation bytes
  // and all other bytes give 0.
  size_t n = lead < 0x80         ? 1
             : (lead >> 5) == 6  ? 2
             : (lead >> 4) == 14 ? 3
             : (lead >> 3) == 30 ? 4
                                 : 0;
  if (n == 0 || i + n > text.size()) return {};
  // For example, with C3 A9 the lead keeps 0x03, and then (0x03 << 6) | 0x29 = 0xE9.
  char32_t code = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t k = 1; k < n; ++k) {
    unsigned char b = static_cast<unsigned char>(text[i + k]);
    // Each following byte must be 10xxxxxx, or the whole sequence is refused with length 0.
    if ((b >> 6) != 2) return {};
    code = (code << 6) | (b & 0x3F);
  }
  return {code, n};
}

bool valid_utf8(std::string_view text) {
  // A zero length ends the loop with false, so the loop never stalls on a bad byte.
  for (size_t i = 0, n; i < text.size(); i += n)
    if ((n = decode_utf8(text, i).length) == 0) return false;
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t n = decode_utf8(text, i).length;
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Each byte that starts no valid sequence becomes one replacement character, and decoding
      // resumes at the next byte.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // For example, 0xE9 gives C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// In these blocks a capital and its small letter sit side by side, the
// capital first at an even code (or at an odd one where `odd_first`).
bool paired(char32_t c, char32_t from, char32_t to, bool odd_first = false) {
  // For example, with from at 0x100, U+0100 folds to U+0101; with odd_first, U+0139 folds to
  // U+013A.
  return c >= from && c <= to && (c % 2 == 1) == odd_first;
}

char32_t fold_letter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c < 0x80) return c;
  // 0xD7 is the multiplication sign, which sits among these capitals and has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c == 0x178) return 0xFF;
  if (c == 0x130 || c == 0x131) return 'i';
  if (c == 0x17F) return 's';
  if (paired(c, 0x100, 0x12F) || paired(c, 0x132, 0x137) || paired(c, 0x139, 0x148, true) ||
      paired(c, 0x14A, 0x177) || paired(c, 0x179, 0x17E, true))
    return c + 1;
  // Greek
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 0x3F;
  if ((c >= 0x391 && c <= 0x3A1) || (c >= 0x3A3 && c <= 0x3AB)) return c + 0x20;
  if (c == 0x3C2) return 0x3C3;  // final sigma: its capital is the one sigma
  // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c == 0x4C0) return 0x4CF;
  if (paired(c, 0x460, 0x481) || paired(c, 0x48A, 0x4BF) || paired(c, 0x4C1, 0x4CE, true) ||
      paired(c, 0x4D0, 0x52F))
    return c + 1;
  // Armenian, Latin extended additional, full-width Latin
  if (c >= 0x531 && c <= 0x556) return c + 0x30;
  if (paired(c, 0x1E00, 0x1E95) || paired(c, 0x1EA0, 0x1EFF)) return c + 1;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

}  // namespace

std::string fold_case(std::string_view text) {
  std::string out(text);
  size_t i = 0;
  // Lower-cases ASCII in place until the first byte with its top bit set.
  for (; i < out.size() && (out[i] & 0x80) == 0; ++i)
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 0x20);
  if (i == out.size()) return out;  // the usual case: ASCII only
  // From the first non-ASCII byte on, out is rebuilt from text, because folding can change a
  // character's byte length.
  out.resize(i);
  for (; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 0x20 : b);
      ++i;
      continue;
    }
    Utf8Char ch = decode_utf8(text, i);
    if (ch.length == 0) {
      // A byte that cannot be decoded is copied unchanged.
      out += text[i++];
      continue;
    }
    append_utf8(out, fold_letter(ch.code));
    i += ch.length;
  }
  return out;
}

#ifdef _WIN32
// Paths are UTF-16 there. Converted here rather than by the standard
// library, whose conversion costs a locale facet's work on every call: a
// check of 100,000 files makes a path of each.
std::filesystem::path utf8_path(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = decode_utf8(text, i);
    char32_t code = c.length ? c.code : 0xFFFD;
    i += c.length ? c.length : 1;
    // A four-byte lead can spell values up to 0x1FFFFF, beyond what UTF-16 can hold.
    if (code > 0x10FFFF) code = 0xFFFD;
    if (code >= 0x10000) {
      // For example, U+1F600 leaves 0xF600, which splits into D83D and DE00.
      code -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (code >> 10));
      out += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<wchar_t>(code);
    }
  }
  return std::filesystem::path(std::move(out));
}

std::string path_utf8(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Reading the unit as unsigned 16 bits lets the range tests below see 0xD800 and above.
    char32_t code = static_cast<char16_t>(text[i]);
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<char16_t>(text[++i]) - 0xDC00);
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;  // half a pair has no UTF-8 spelling
    }
    append_utf8(out, code);
  }
  return out;
}
#else
// Paths are bytes here: the text is the name.
std::filesystem::path utf8_path(std::string_view text) {
  // The bytes are copied as they stand, with no check that they are valid UTF-8.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
#endif

}  // namespace qm
