// A published build of one item, and the rule that keeps its paths inside the
// install folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/sha256.h"

namespace qm {

// A digest that may be absent, in the room of one pointer: few entries have
// one, and a manifest may list 100,000.
class OptionalDigest {
 public:
  OptionalDigest() = default;
  OptionalDigest(std::nullopt_t) {}
  OptionalDigest(const Digest& d) : d_(std::make_unique<Digest>(d)) {}
  OptionalDigest(const std::optional<Digest>& d) {
    if (d) d_ = std::make_unique<Digest>(*d);
  }
  OptionalDigest(const OptionalDigest& o) : OptionalDigest(o.get()) {}
  OptionalDigest(OptionalDigest&&) noexcept = default;
  OptionalDigest& operator=(const OptionalDigest& o) {
    if (this != &o) *this = OptionalDigest(o);
    return *this;
  }
  OptionalDigest& operator=(OptionalDigest&&) noexcept = default;

  bool has_value() const { return d_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const Digest& operator*() const { return *d_; }
  const Digest* operator->() const { return d_.get(); }
  std::optional<Digest> get() const { return d_ ? std::optional<Digest>(*d_) : std::nullopt; }
  bool operator==(const OptionalDigest& o) const { return get() == o.get(); }

 private:
  std::unique_ptr<Digest> d_;
};

struct FileEntry {
  std::string path;  // exactly as published: "/" or "\" between names
  uint64_t size = 0;
  Digest digest;  // published as lower-case hexadecimal
  // `c`: the digest of the file's chunk index, when it is also published as
  // chunks. A value that is no digest is ignored, as launchers without
  // chunks ignore the member: the whole blob serves either way.
  OptionalDigest chunks;
};

struct Manifest {
  std::string version;
  std::string exe;
  std::vector<FileEntry> files;
  // The first entry whose published digest is text but no digest: validation refuses
  // it by its path, as it refuses an unsafe path.
  std::optional<size_t> bad_digest;
};

// Nothing when the document breaks a decoding rule.
std::optional<Manifest> decode_manifest(const Json& doc);
std::optional<Manifest> parse_manifest(std::string_view text);
Json encode_manifest(const Manifest& m);

// What the release channel says of a manifest it names; what it leaves out
// is not checked.
struct Announced {
  std::optional<std::string> version;
  std::optional<std::string> sha256;  // of the manifest's bytes, as the channel writes it
};

// "bad_manifest|exe" or "bad_manifest|" + path when a path is refused, and
// "bad_manifest|" + the later of two conflicting entries.
Error validate_manifest(const Manifest& m);

// The launcher's own folder of records and downloads in the install folder,
// and the name an earlier release gave it. No item's path may lead into either.
inline constexpr const char* kStateDir = ".quillmarsh";
inline constexpr const char* kLegacyStateDir = ".tidewell";

// The plain names a path stands for inside the install folder, or nothing when
// it could name anything outside it or inside the state folder (in any letter
// case), or a name Windows cannot hold: a build must install everywhere.
std::optional<std::vector<std::string>> safe_relative_path(std::string_view t);
// Why Windows cannot hold a file or folder of this one name, or nullptr: a
// device name (CON, nul.txt, COM1 ...), a name ending in a dot or a space, or
// a character it forbids (<>:"|?*\ and controls).
const char* windows_name_fault(std::string_view name);
// Two entries that cannot both be in place: one file (in any spelling) with
// different contents, or paths that differ only in letter case, which are one
// file where case is ignored (Windows) while the record would hold two. The
// first such pair in entry order: (earlier, later).
std::optional<std::pair<size_t, size_t>> conflicting_entries(const std::vector<FileEntry>& files);
// The same names joined by "/": one spelling per file, for comparing paths.
std::optional<std::string> normalized_path(std::string_view t);
// True when t is already in its normalised spelling: names joined by single
// "/", none of them "." or "..", and no backslash, colon or NUL, not in the
// state folder: safe as it stands.
bool is_plain_path(std::string_view t);
// install_dir joined with the safe names of t; nothing when t is refused.
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& install_dir,
                                                 std::string_view t);

}  // namespace qm
