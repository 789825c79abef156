#include "sync/manifest_reader.h"

#include <algorithm>
#include <vector>

#include "base/json_events.h"
#include "base/json_scan.h"
#include "base/sha256.h"
#include "platform/memory.h"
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

namespace {

constexpr std::string_view kDigestKey = "\"h\"";

// A manifest's text as it came, in blocks of 1 MiB that the reader lets go of
// as soon as it is past them: the text and the entries made of it (12 MB
// each for 100,000 files) are never held whole at the same time.
class TextBlocks {
 public:
  void take(const char* data, size_t n) {
    while (n > 0) {
      if (blocks_.empty() || blocks_.back().size() == kBlock) blocks_.emplace_back().reserve(kBlock);
      std::string& b = blocks_.back();
      size_t k = std::min(n, kBlock - b.size());
      b.append(data, k);
      data += k;
      n -= k;
      size_ += k;
    }
  }
  size_t size() const { return size_; }
  std::vector<std::string>& blocks() { return blocks_; }

 private:
  static constexpr size_t kBlock = 1 << 20;
  std::vector<std::string> blocks_;
  size_t size_ = 0;
};

// Every entry names "h" once, so the text holds at most this many entries;
// one that spells the key with an escape only makes the room grow.
size_t most_entries(const std::vector<std::string>& blocks) {
  size_t count = 0;
  std::string edge;  // the last bytes of the text before this block
  for (std::string_view b : blocks) {
    // A key that starts at the end of one block and ends in the next.
    std::string joint = edge + std::string(b.substr(0, kDigestKey.size() - 1));
    for (size_t at = joint.find(kDigestKey); at != std::string::npos && at < edge.size();
         at = joint.find(kDigestKey, at + 1))
      ++count;
    for (size_t at = b.find(kDigestKey); at != std::string_view::npos;
         at = b.find(kDigestKey, at + kDigestKey.size()))
      ++count;
    edge += b.substr(b.size() - std::min(b.size(), kDigestKey.size() - 1));
    edge.erase(0, edge.size() - std::min(edge.size(), kDigestKey.size() - 1));
  }
  return count;
}

// Reads the blocks in order, emptying each once the reader is past it.
std::optional<Manifest> read_blocks(std::vector<std::string>& blocks, size_t text_size) {
  ManifestReader reader;
  // Room for every entry at once, rather than twice the room while growing. An
  // entry takes at least 86 characters, which bounds what odd text can ask for.
  reader.manifest.files.reserve(std::min(most_entries(blocks), text_size / 86));
  if (blocks.empty()) blocks.emplace_back();
  if (refused_before_parsing(blocks.front())) return std::nullopt;
  size_t at = 0;
  bool nul = false;  // a reader that succeeds has looked at every block
  NextJsonBlock next = [&](const char*& begin, const char*& end) {
    std::string().swap(blocks[at]);
    // Handed back to the system at once: kept by the allocator, the text's
    // room would stay on top of the entries that replace it.
    platform::release_free_memory();
    if (++at == blocks.size()) return false;
    // A NUL byte ends the text, and refuses it.
    nul = blocks[at].find('\0') != std::string::npos;
    if (nul) return false;
    begin = blocks[at].data();
    end = begin + blocks[at].size();
    return true;
  };
  const std::string& first = blocks.front();
  bool ok = scan_json(first.data(), first.data() + first.size(), next, reader);
  blocks.clear();
  if (!ok || nul || !reader.complete()) return std::nullopt;
  return std::move(reader.manifest);
}

}  // namespace

std::optional<Manifest> read_manifest(std::string_view text) {
  TextBlocks blocks;
  blocks.take(text.data(), text.size());
  return read_blocks(blocks.blocks(), blocks.size());
}

Result<Manifest> fetch_manifest(HttpClient& client, const std::string& base,
                                const std::string& path, const TrustedKeys& keys,
                                const Announced& announced) {
  // The text is hashed as it comes, when anything asks for its digest.
  const bool hashing = keys.required || announced.sha256;
  Sha256 sha;
  TextBlocks text;
  BodySink sink{{}, [&](const char* data, size_t n) {
                  if (hashing) sha.update(data, n);
                  text.take(data, n);
                }};
  if (Error e = get_json_pieces(client, base + "/" + path, kManifestCeiling,
                                client_config().manifest_deadline, sink);
      !e.ok())
    return e;
  Digest digest = hashing ? sha.digest() : Digest{};
  // The publisher signs the path in its one normal spelling.
  auto signed_path = normalized_path(path);
  Result<uint64_t> checked =
      check_published(client, base, signed_path ? *signed_path : path, digest, keys);
  if (!checked.ok()) return checked.error();
  if (announced.sha256 && digest.hex() != *announced.sha256)
    return Error::coded("bad_manifest", {"sha256"});
  auto manifest = read_blocks(text.blocks(), text.size());
  if (!manifest) return bad_body();
  if (announced.version && manifest->version != *announced.version)
    return Error::coded("bad_manifest", {"version"});
  return std::move(*manifest);
}

}  // namespace qm
