// The layout of an update server's folder and the one way files are written
// into it: whole, under a temporary name, then renamed, so that a player who
// downloads while we publish never sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "remote/manifest.h"

namespace qm {

namespace fs = std::filesystem;

// root/blobs/xx/digest: where the server keeps one content.
fs::path blob_path(const fs::path& root, const std::string& digest);
// root/channels/NAME.json.
fs::path channel_path(const fs::path& root, const std::string& name);
// Channel names become file names: 1 to 64 of a-z, 0-9, "_" and "-".
bool valid_channel_name(const std::string& name);

struct Hashed {
  uint64_t size = 0;
  std::string digest;
};
Result<Hashed> hash_file(const fs::path& file);

// Replaces target with content.
Error write_file_atomic(const fs::path& target, std::string_view content);
// Copies source to target and checks on the way that it still has the
// expected digest (the file may change while we publish).
Error copy_verified(const fs::path& source, const fs::path& target, const std::string& digest);

Result<std::string> read_text(const fs::path& file);

// What a fresh install downloads: each distinct content once.
uint64_t download_size(const Manifest& m);

}  // namespace qm
