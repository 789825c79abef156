// The launcher page's files, carried inside the program brotli-compressed and
// served to the window from memory.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm {

struct Asset {
  std::string_view path;  // request path, "/index.html"
  const unsigned char* data;  // brotli-compressed bytes
  size_t size;
};

// The page's content security policy, sent with every HTML response.
extern const char kContentSecurityPolicy[];

// The eight page files; defined by the build of the launcher program only.
std::span<const Asset> page_assets();

// The content type that a request path's extension names; nothing for an
// extension the page does not use.
std::optional<std::string_view> content_type_for(std::string_view path);

// The entry whose request path matches exactly, or null.
const Asset* find_asset(std::span<const Asset> table, std::string_view path);

// The decompressed bytes; nothing when the data is not one complete,
// valid brotli stream.
std::optional<std::string> brotli_decode(const unsigned char* data, size_t size);

}  // namespace qm
