#include "base/utf8.h"

namespace qm {

Utf8Char decode_utf8(std::string_view text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t n = lead < 0x80         ? 1
             : (lead >> 5) == 6  ? 2
             : (lead >> 4) == 14 ? 3
             : (lead >> 3) == 30 ? 4
                                 : 0;
  if (n == 0 || i + n > text.size()) return {};
  char32_t code = n == 1 ? lead : n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t k = 1; k < n; ++k) {
    unsigned char b = static_cast<unsigned char>(text[i + k]);
    if ((b >> 6) != 2) return {};
    code = (code << 6) | (b & 0x3F);
  }
  return {code, n};
}

bool valid_utf8(std::string_view text) {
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

std::filesystem::path utf8_path(std::string_view text) {
#ifdef _WIN32
  // The conversion to UTF-16 throws on a byte that starts no character.
  if (!valid_utf8(text)) {
    std::string fixed = lossy_utf8(text);
    return std::filesystem::path(std::u8string(fixed.begin(), fixed.end()));
  }
#endif
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace qm
