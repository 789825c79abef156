// UTF-8 as the launcher reads it: a lead byte gives the length, and every
// byte after it must be a continuation byte.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm {

struct Utf8Char {
  char32_t code = 0;
  size_t length = 0;  // in bytes; 0 when no whole character starts there
};

// The character that starts at text[i], i < text.size().
Utf8Char decode_utf8(std::string_view text, size_t i);
bool valid_utf8(std::string_view text);
// Each byte that starts no whole character becomes U+FFFD.
std::string lossy_utf8(std::string_view text);
// Unicode's White_Space property.
bool is_unicode_space(char32_t c);

void append_utf8(std::string& out, char32_t c);
// The text with letters of one letter case: two names give the same answer
// when a file system that ignores case (Windows, a Mac) takes them for one.
// Covers the Latin, Greek, Cyrillic and Armenian letters and the full-width
// Latin ones; a few pairs Windows keeps apart (the Turkish dotted and dotless
// i) are one here. Bytes that are not UTF-8 stay as they are.
std::string fold_case(std::string_view text);
// Paths and the launcher's UTF-8 text. Every path made from text and every
// text made from a path goes through these two: a path's plain string form is
// read and written in the system's code page on Windows, where "Zoë" would
// name another folder.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

}  // namespace qm
