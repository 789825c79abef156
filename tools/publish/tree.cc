/*
 * File helpers for the server folder: where blobs and channels live, channel-name checks, hashing,
 * reading, and writing whole files. Every write goes through replace_file, which creates the
 * parent folders and has the platform replace the target with flushing on. copy_verified hashes
 * while it copies, so a source that changed after hash_file is refused. download_size counts each
 * distinct content once.
 */
#include "publish/tree.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "base/sha256.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace qm {

namespace {

// Files are read in 1 MiB blocks.
constexpr size_t kBlock = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno, so it must be called right after the failing fopen or fread.
Error os_error() { return platform::system_error(errno); }

// Flushed: a manifest written after its contents never names a content a
// power cut could empty.
Error replace_file(const fs::path& target, const platform::FillFile& fill) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return platform::system_error(ec);
  return platform::replace_file(target, fill, {.flush = true});
}

}  // namespace

fs::path blob_path(const fs::path& root, const std::string& digest) {
  // Blobs are grouped by the first two characters of the digest: "ab12..." goes to
  // blobs/ab/ab12....
  return root / "blobs" / digest.substr(0, 2) / digest;
}

fs::path channel_path(const fs::path& root, const std::string& name) {
  return root / "channels" / (name + ".json");
}

bool valid_channel_name(const std::string& name) {
  // 1 to 64 characters from lowercase letters, digits, '_' and '-', so a name holds no slash or
  // dot.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  return true;
}

Result<Hashed> hash_file(const fs::path& file) {
  File in(std::fopen(file.c_str(), "rb"));
  if (!in) return os_error();
  Sha256 sha;
  std::vector<char> buf(kBlock);
  uint64_t size = 0;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0) {
    sha.update(buf.data(), n);
    size += n;
  }
  // fread returning 0 ends the loop both at end of file and on error; ferror tells the two apart.
  if (std::ferror(in.get())) return os_error();
  return Hashed{size, sha.hex_digest()};
}

Error write_file_atomic(const fs::path& target, std::string_view content) {
  return replace_file(target, [&](const platform::PutPiece& put) { return put(content); });
}

Error copy_verified(const fs::path& source, const fs::path& target, const std::string& digest) {
  File in(std::fopen(source.c_str(), "rb"));
  if (!in) return os_error();
  return replace_file(target, [&](const platform::PutPiece& put) {
    Sha256 sha;
    std::vector<char> buf(kBlock);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0) {
      sha.update(buf.data(), n);
      if (Error e = put(std::string_view(buf.data(), n)); !e.ok()) return e;
    }
    if (std::ferror(in.get())) return os_error();
    // The digest is compared only after every byte has been passed to put; a mismatch means the
    // source differs from what was hashed earlier.
    if (sha.hex_digest() != digest)
      return Error::coded(source.string() + " changed while it was published");
    return Error();
  });
}

Result<std::string> read_text(const fs::path& file) {
  File in(std::fopen(file.c_str(), "rb"));
  if (!in) return os_error();
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0) out.append(buf, n);
  if (std::ferror(in.get())) return os_error();
  return out;
}

uint64_t download_size(const Manifest& m) {
  std::set<Digest> seen;
  uint64_t total = 0;
  for (const auto& f : m.files)
    if (seen.insert(f.digest).second) total += f.size;
  return total;
}

}  // namespace qm
