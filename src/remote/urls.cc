/*
 * Finds the update server's base address from two environment variables or a built-in default,
 * strips any user name and password, and builds blob, mirror and display addresses from it.
 * has_dot_segment percent-decodes a path before splitting it, so that escaped dots and slashes
 * count as well.
 */
#include "remote/urls.h"

#include <algorithm>

#include "base/utf8.h"
#include "platform/platform.h"
#include "remote/http.h"

namespace qm {

namespace {

constexpr const char* kDefaultBaseUrl = "https://updates.quillmarsh.example/game";

// Whether valid UTF-8 text holds anything but Unicode white space.
bool has_content(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    Utf8Char c = decode_utf8(text, i);
    // A byte that does not decode (length 0) counts as content, which also keeps the loop from
    // stalling on it.
    if (c.length == 0 || !is_unicode_space(c.code)) return true;
    i += c.length;
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool has_dot_segment(std::string_view path) {
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    // An escape needs two characters after "%". One that does not read, such as "%zz", keeps the
    // "%" as it stands, and the walk goes on at the next character.
    int hi = path[i] == '%' && i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
    int lo = hi >= 0 ? hex_value(path[i + 2]) : -1;
    if (lo >= 0) {
      decoded += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  size_t start = 0;
  // Runs to i == size so that the last segment is checked too, and both slash kinds split.
  // Example: "a/%2E%2e/b" decodes to "a/../b", whose segment ".." answers true.
  for (size_t i = 0; i <= decoded.size(); ++i) {
    if (i < decoded.size() && decoded[i] != '/' && decoded[i] != '\\') continue;
    std::string_view segment(decoded.data() + start, i - start);
    if (segment == "." || segment == "..") return true;
    start = i + 1;
  }
  return false;
}

std::string without_credentials(std::string_view url) {
  // The user name and password sit between the scheme's slashes and the last
  // "@" before the host ends (at a slash, backslash, "?" or "#").
  size_t colon = url.find(':');
  // With no colon there is no scheme, and the text is returned as it is.
  if (colon == std::string_view::npos) return std::string(url);
  size_t start = url.find_first_not_of("/\\", colon + 1);
  if (start == std::string_view::npos) return std::string(url);
  size_t end = std::min(url.find_first_of("/\\?#", start), url.size());
  size_t at = url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string base_url() {
  // The second variable is read only when the first is absent (or not UTF-8).
  std::optional<std::string> candidate = platform::env("QUILLMARSH_UPDATE_URL");
  if (!candidate) candidate = platform::env("TIDEWELL_UPDATE_URL");
  std::string chosen = candidate && has_content(*candidate) ? *candidate : kDefaultBaseUrl;
  while (!chosen.empty() && chosen.back() == '/') chosen.pop_back();
  return without_credentials(chosen);
}

std::string blob_url(const std::string& base, const std::string& digest) {
  // Blobs sit in folders named by the digest's first two characters: digest "ab12..." gives
  // base/blobs/ab/ab12....
  return base + "/blobs/" + digest.substr(0, 2) + "/" + digest;
}

std::optional<std::string> mirror_address(const std::string& text) {
  if (text.size() > kMaxMirrorLength) return std::nullopt;
  std::optional<UrlParts> parts = parse_url(text);
  // A query or a fragment would stand between the address and the blob path appended to it.
  if (!parts || parts->query || parts->fragment) return std::nullopt;
  std::string out = std::move(parts->url);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string server_name(const std::string& base) {
  std::optional<UrlParts> parts = parse_url(base);
  // An address that does not parse yields an empty name.
  if (!parts) return "";
  std::string out = parts->scheme + "://" + parts->host;
  if (!parts->port.empty()) out += ":" + parts->port;
  return out;
}

}  // namespace qm
