// Base64 with the standard alphabet and "=" padding, as key lines and
// signatures carry their bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qm {

std::string encode_base64(std::string_view bytes);
// Strict: the alphabet only, canonical padding, no stray bits in the last
// group, so that every byte string has exactly one accepted spelling.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace qm
