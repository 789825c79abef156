/*
 * Reads and writes Ed25519 public keys as "ed25519 " plus base64, and refuses encodings that
 * cannot be honest keys. parse_key_lines splits text into lines and hands each line that is
 * neither blank nor a comment to parse_public_key. parse_public_key trims the line, checks the
 * prefix, decodes exactly 32 bytes and passes them through is_refused_key. format_public_key
 * writes the same form that parse_public_key accepts.
 */
#include "base/public_key.h"

#include <algorithm>

#include "base/base64.h"

namespace qm {

namespace {

constexpr std::string_view kKeyPrefix = "ed25519 ";

// The y coordinates of the small-order points, little-endian, as an encoding
// carries them (its top bit is the sign of x): 0, 1, p - 1, the two of the
// points of order 8, and p and p + 1, which spell 0 and 1 again.
constexpr unsigned char kSmallOrderY[][32] = {
    {0},
    {1},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

// Trims spaces and tabs at both ends, but a carriage return only at the end, so lines from CRLF
// files still match.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

bool is_refused_key(const PublicKey& key) {
  PublicKey y = key;
  // Clearing the sign bit of x lets each spelling of a y be compared with the table once, whatever
  // the sign of x.
  y[31] &= 0x7f;
  if (std::any_of(std::begin(kSmallOrderY), std::end(kSmallOrderY),
                  [&](const unsigned char(&bad)[32]) { return std::equal(y.begin(), y.end(), bad); }))
    return true;
  // Bytes 24 to 31 all zero means that y < 2^192.
  bool top_limb_zero = std::all_of(y.begin() + 24, y.end(), [](unsigned char b) { return b == 0; });
  // y >= p = 2^255 - 19: all ones from bit 8 up, and the low byte from 0xed.
  bool past_p = y[31] == 0x7f && y[0] >= 0xed &&
                std::all_of(y.begin() + 1, y.begin() + 31, [](unsigned char b) { return b == 0xff; });
  return top_limb_zero || past_p;
}

std::optional<PublicKey> parse_public_key(std::string_view line) {
  line = trimmed(line);
  if (line.substr(0, kKeyPrefix.size()) != kKeyPrefix) return std::nullopt;
  auto raw = decode_base64(line.substr(kKeyPrefix.size()));
  PublicKey key;
  // Anything but exactly 32 decoded bytes is refused, before the copy below relies on that size.
  if (!raw || raw->size() != key.size()) return std::nullopt;
  std::copy(raw->begin(), raw->end(), key.begin());
  if (is_refused_key(key)) return std::nullopt;
  return key;
}

std::string format_public_key(const PublicKey& key) {
  return std::string(kKeyPrefix) +
         encode_base64(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

std::optional<std::vector<PublicKey>> parse_key_lines(std::string_view text, size_t* bad_line) {
  std::vector<PublicKey> keys;
  // number counts every line, blank and comment lines too, so *bad_line matches the line number a
  // text editor shows.
  for (size_t number = 1; !text.empty(); ++number) {
    size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    // Without a newline, the rest of the text is the last line; otherwise the newline is consumed
    // as well.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto key = parse_public_key(line);
    if (!key) {
      if (bad_line) *bad_line = number;
      return std::nullopt;
    }
    keys.push_back(*key);
  }
  return keys;
}

}  // namespace qm
