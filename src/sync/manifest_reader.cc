#include "sync/manifest_reader.h"

#include <algorithm>
#include <vector>

#include "base/json_events.h"
#include "base/sha256.h"
#include "remote/get_json.h"
#include "remote/trust.h"

namespace qm {

namespace {

// Depth 1 is the manifest object, 2 its `files` array, 3 one entry.
class ManifestReader : public EventReader {
 public:
  Manifest manifest;

  bool complete() const { return done_; }

 private:
  bool on_key(std::string& k) override {
    if (depth_ == 1) return member_key(seen_, k, {"version", "exe", "files"}, key_);
    if (!member_key(entry_seen_, k, {"p", "s", "h", "c"}, key_)) return false;
    // Any value of `c` is allowed; only a digest text is used.
    if (key_ == "c") ignore_next_container();
    return true;
  }
  // Entry texts are copied, not moved: the parser then keeps its buffer, and
  // each text gets a block of its own size instead of the parser's grown one
  // (128 bytes for a 64-character digest), 100,000 times over.
  bool on_string(std::string& v) override {
    if (depth_ == 1 && key_ == "version") {
      manifest.version = std::move(v);
    } else if (depth_ == 1 && key_ == "exe") {
      manifest.exe = std::move(v);
    } else if (depth_ == 3 && key_ == "p") {
      entry_.path.assign(v);
    } else if (depth_ == 3 && key_ == "c") {
      entry_.chunks = parse_digest(v);
    } else if (depth_ == 3 && key_ == "h") {
      if (auto d = parse_digest(v)) entry_.digest = *d;
      else if (!manifest.bad_digest) manifest.bad_digest = manifest.files.size();
    } else {
      return false;
    }
    return true;
  }
  bool on_unsigned(uint64_t v) override {
    if (depth_ == 3 && key_ == "c") return true;
    if (depth_ != 3 || key_ != "s") return false;
    entry_.size = v;
    return true;
  }
  bool on_other(bool) override { return depth_ == 3 && key_ == "c"; }
  bool on_start(bool object) override {
    bool fits = depth_ == 0   ? object
                : depth_ == 1 ? (!object && key_ == "files")
                : depth_ == 2 ? object
                              : false;
    if (!fits) return false;
    if (depth_ == 2) {
      entry_ = FileEntry{};
      entry_seen_.clear();
    }
    ++depth_;
    return true;
  }
  bool on_end(bool) override {
    if (depth_ == 3) {
      if (!seen(entry_seen_, "p") || !seen(entry_seen_, "s") || !seen(entry_seen_, "h"))
        return false;
      manifest.files.push_back(std::move(entry_));
    } else if (depth_ == 1) {
      done_ = seen(seen_, "version") && seen(seen_, "files");
      if (!done_) return false;
    }
    --depth_;
    return true;
  }

  static bool seen(const std::vector<std::string>& keys, const char* k) {
    for (const auto& s : keys)
      if (s == k) return true;
    return false;
  }

  int depth_ = 0;
  bool done_ = false;
  std::string key_;
  std::vector<std::string> seen_;
  FileEntry entry_;
  std::vector<std::string> entry_seen_;
};

}  // namespace

std::optional<Manifest> read_manifest(std::string_view text) {
  ManifestReader reader;
  // Room for every entry at once, rather than twice the room while growing. An
  // entry takes at least 86 characters, which bounds what odd text can ask for.
  size_t entries = 0;
  for (size_t at = text.find("\"h\""); at != std::string_view::npos;
       at = text.find("\"h\"", at + 3))
    ++entries;
  reader.manifest.files.reserve(std::min(entries, text.size() / 86));
  if (!reader.parse(text) || !reader.complete()) return std::nullopt;
  return std::move(reader.manifest);
}

Result<Manifest> fetch_manifest(HttpClient& client, const std::string& base,
                                const std::string& path, const TrustedKeys& keys,
                                const Announced& announced) {
  Result<std::string> body = get_json_text(client, base + "/" + path, kManifestCeiling,
                                           client_config().manifest_deadline);
  if (!body.ok()) return body.error();
  // The publisher signs the path in its one normal spelling.
  auto signed_path = normalized_path(path);
  Result<uint64_t> checked =
      check_published(client, base, signed_path ? *signed_path : path, *body, keys);
  if (!checked.ok()) return checked.error();
  if (announced.sha256 && sha256_hex(*body) != *announced.sha256)
    return Error::coded("bad_manifest", {"sha256"});
  auto manifest = read_manifest(*body);
  if (!manifest) return bad_body();
  if (announced.version && manifest->version != *announced.version)
    return Error::coded("bad_manifest", {"version"});
  return std::move(*manifest);
}

}  // namespace qm
