// Ed25519 public keys as text: "ed25519 BASE64", one a line. The one reader
// of key lines, for the keys built into the launcher (at configure time too),
// the publisher's key files and the key a signature names.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The 32 raw bytes of an Ed25519 public key.
using PublicKey = std::array<unsigned char, 32>;

// True for the encodings that are never a key: the eight points of small
// order in any spelling (a signature by one needs no private key), every other
// spelling that is not canonical (y >= p), and y below 2^192, which a key made
// at random has one chance in 2^64 of and on which libgcrypt 1.10 (the Windows
// engine) stops the process instead of answering.
bool is_refused_key(const PublicKey& key);

// Nothing unless the line is "ed25519 " and the canonical base64 of a key
// that is not refused (spaces around it are passed over).
std::optional<PublicKey> parse_public_key(std::string_view line);
std::string format_public_key(const PublicKey& key);
// Key lines, one a line; blank lines and lines starting with "#" are passed
// over. Nothing when any other line is not a key; *bad_line then gets its
// number, from 1.
std::optional<std::vector<PublicKey>> parse_key_lines(std::string_view text,
                                                      size_t* bad_line = nullptr);

}  // namespace qm
