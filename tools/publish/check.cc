#include "publish/check.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/pack_id.h"
#include "base/sha256.h"
#include "base/signature.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "publish/channel_edit.h"
#include "publish/failure.h"
#include "publish/tree.h"
#include "remote/chunk_index.h"
#include "remote/manifest.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// validate_manifest's refusal, with why for a publisher.
std::string refused(const Manifest& m, const Error& e) {
  // If the refusal names the second of a pair that conflicting_entries finds, the message names
  // both paths. It says why they clash: the same path with two contents, or a difference only in
  // letter case.
  if (auto twins = conflicting_entries(m.files); twins && e.args() == std::vector<std::string>{
                                                     m.files[twins->second].path}) {
    const FileEntry &a = m.files[twins->first], &b = m.files[twins->second];
    bool one_spelling = normalized_path(a.path) == normalized_path(b.path);
    return e.text() + " (" + a.path + " and " + b.path +
           (one_spelling ? " name one file with different contents)"
                         : " differ only in letter case: Windows takes them for one file)");
  }
  // Any other refusal that names one path other than "exe" becomes the coded form "bad_manifest|"
  // plus refused_path of that path; the rest keep validate_manifest's text.
  if (e.args().size() == 1 && e.args()[0] != "exe") return "bad_manifest|" + refused_path(e.args()[0]);
  return e.text();
}

class Checker {
 public:
  explicit Checker(fs::path root) : root_(std::move(root)) {}

  void channel(const std::string& name) {
    // The channel is counted even when it turns out to be missing or bad.
    ++report_.channels;
    Result<Channel> loaded = load_channel(root_, name);
    if (!loaded.ok()) return problem(failure_text(loaded.error()));
    fs::path file = channel_path(root_, name);
    std::error_code ec;
    // load_channel turns an absent file into an empty channel, so absence is checked here and
    // reported instead of passing as empty.
    if (!fs::exists(file, ec)) return problem("no channel " + name + " (" + file.string() + ")");
    const Channel& c = *loaded;
    std::string where = "channel " + name;
    issue_time("channels/" + name + ".json");
    // An empty version means no game is announced, so only its packs are checked.
    if (!c.version.empty()) item(where + " game", c.manifest, c.manifest_sha256, c.version, true);
    std::set<std::string> ids;
    for (const Pack& p : c.packs) {
      if (!valid_pack_id(p.id)) problem(where + ": bad pack id " + p.id);
      if (!ids.insert(p.id).second) problem(where + ": pack " + p.id + " is listed twice");
      item(where + " pack " + p.id, p.manifest, p.manifest_sha256, p.version, false);
    }
    if (c.launcher) launcher(where, *c.launcher);
    // Mirrors are judged from the file's text, read again, with the same rules as unused_mirrors.
    if (Result<std::string> text = read_text(file); text.ok())
      for (const std::string& m : unused_mirrors(*text)) problem(where + ": " + m);
  }

  CheckReport take() { return std::move(report_); }

 private:
  void problem(std::string text) { report_.problems.push_back(std::move(text)); }

  // Launchers accept a document dated ahead of their clock, but its date says
  // the publishing machine's clock is wrong, and so will the next ones' be.
  void issue_time(const std::string& path) {
    Result<std::string> text = read_text(root_ / (path + ".sig"));
    // A missing or unreadable signature is not reported here; only one dated after now_ gives a
    // warning.
    if (!text.ok()) return;
    auto s = parse_signature(*text);
    if (!s || s->issued <= now_) return;
    std::time_t t = static_cast<std::time_t>(std::min<uint64_t>(s->issued, 253402300799));  // 9999
    // If gmtime fails, the date stays empty in the warning.
    char date[32] = "";
    if (const std::tm* utc = std::gmtime(&t))
      std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", utc);
    report_.warnings.push_back(path + ".sig is issued in the future (" + date +
                               "): is the clock of the machine that signed it right?");
  }

  void item(const std::string& where, const std::string& manifest,
            const std::optional<std::string>& sha256, const std::string& version, bool game) {
    auto names = normalized_path(manifest);
    if (!names) return problem(where + ": bad manifest path \"" + manifest + "\"");
    Result<std::string> text = read_text(root_ / *names);
    if (!text.ok()) return problem(where + ": " + manifest + ": " + text.error().text());
    // Manifests are not remembered, so one named by two channels is checked and counted twice.
    ++report_.manifests;
    issue_time(*names);
    // A sha256 mismatch is reported, but the manifest is still checked.
    if (sha256 && sha256_hex(*text) != *sha256)
      problem(where + ": " + manifest + " is not the manifest the channel announces (its sha256 differs)");
    auto m = parse_manifest(*text);
    if (!m) return problem(where + ": " + manifest + " does not decode as a manifest");
    if (Error e = validate_manifest(*m); !e.ok())
      return problem(where + ": " + manifest + ": " + refused(*m, e));
    // The launcher compares the channel's version with the installed build's.
    if (m->version != version)
      problem(where + ": the channel says version " + version + " but " + manifest + " is " +
              m->version + " (players would never be up to date)");
    if (game) {
      // The program counts as listed when its normalized path equals a file's normalized path; a
      // program path that does not normalize is never listed.
      auto exe = normalized_path(m->exe);
      bool listed = exe && std::any_of(m->files.begin(), m->files.end(), [&](const FileEntry& f) {
                      return normalized_path(f.path) == exe;
                    });
      if (!listed) problem(where + ": " + manifest + ": the program \"" + m->exe + "\" is not one of its files");
    }
    for (const FileEntry& f : m->files) {
      blob(f, manifest);
      if (f.chunks) chunk_index(f, manifest);
    }
  }

  // A launcher falls back to the whole blob past any fault here, but then the
  // chunks save nothing.
  void chunk_index(const FileEntry& f, const std::string& manifest) {
    // Each chunk index is checked once, however many files name it.
    if (!indexes_.insert(*f.chunks).second) return;
    ++report_.indexes;
    std::string rel = chunk_index_path(*f.chunks);
    std::string use = f.path + " in " + manifest;
    // Reading is capped at kChunkIndexCeiling, so a file larger than any index reads as missing.
    auto text = platform::read_regular_file(root_ / rel, kChunkIndexCeiling);
    if (!text) return problem("missing " + rel + " (" + use + ")");
    if (sha256_digest(*text) != *f.chunks)
      return problem("corrupt " + rel + ": its content does not have that digest (" + use + ")");
    // Parsing with f.size also requires the index to describe a file of exactly that size.
    auto index = parse_chunk_index(*text, f.size);
    if (!index)
      return problem(rel + " is no chunk index of a file of " + std::to_string(f.size) +
                     " bytes (" + use + ")");
    for (const IndexedChunk& c : index->chunks) {
      // Each chunk digest is checked once across all indexes.
      if (!chunks_.insert(c.digest).second) continue;
      ++report_.chunks;
      std::string crel = chunk_path(c.digest);
      auto frame = platform::read_regular_file(root_ / crel, frame_bound(c.length));
      std::string bytes;
      if (!frame) {
        problem("missing " + crel + " of " + rel + " (" + use + ")");
      } else if (Error e = decode_chunk(*frame, c, index->params, bytes); !e.ok()) {
        problem("corrupt " + crel + " of " + rel + ": " + e.text());
      }
    }
  }

  void blob(const FileEntry& f, const std::string& manifest) {
    std::string digest = f.digest.hex();
    std::string rel = "blobs/" + digest.substr(0, 2) + "/" + digest;
    std::string use = f.path + " in " + manifest;
    // The first use of a digest hashes its blob and records its size, or nothing when it is
    // missing or corrupt. Later uses only compare their own size, so a bad blob is reported once.
    // Example: a 10-byte blob listed with sizes 10 and 12 gives one size problem.
    auto seen = sizes_.find(digest);
    if (seen == sizes_.end()) {
      ++report_.blobs;
      Result<Hashed> h = hash_file(blob_path(root_, digest));
      if (!h.ok()) {
        problem("missing " + rel + " (" + use + "): " + h.error().text());
        sizes_[digest] = std::nullopt;
        return;
      }
      if (h->digest != digest) {
        problem("corrupt " + rel + ": its content does not have that digest (" + use + ")");
        sizes_[digest] = std::nullopt;
        return;
      }
      seen = sizes_.emplace(digest, h->size).first;
    }
    if (seen->second && *seen->second != f.size)
      problem("size of " + use + " is " + std::to_string(f.size) + " but " + rel + " holds " +
              std::to_string(*seen->second) + " bytes");
  }

  void launcher(const std::string& where, const LauncherInfo& l) {
    std::string url = l.url;
    // Leading slashes are removed so the URL resolves below root: "/launcher/ql.exe" becomes
    // "launcher/ql.exe".
    url.erase(0, url.find_first_not_of('/'));
    auto names = normalized_path(url);
    if (!names) return problem(where + ": bad launcher path \"" + l.url + "\"");
    Result<Hashed> h = hash_file(root_ / *names);
    if (!h.ok()) return problem(where + ": launcher " + l.url + ": " + h.error().text());
    if (h->digest != l.sha256) problem(where + ": launcher " + l.url + " does not match its sha256");
  }

  fs::path root_;
  // One clock reading, taken at construction, is the "now" for every signature date in the run.
  uint64_t now_ = seconds_now();
  CheckReport report_;
  std::map<std::string, std::optional<uint64_t>> sizes_;  // digest -> size, nothing when bad
  std::set<Digest> indexes_, chunks_;
};

}  // namespace

CheckReport check_tree(const fs::path& root, std::vector<std::string> channels) {
  if (channels.empty()) {
    std::error_code ec;
    // If the folder cannot be listed, ec absorbs the error and the run ends with the "no channel"
    // problem.
    for (const auto& e : fs::directory_iterator(root / "channels", ec))
      if (e.path().extension() == ".json") channels.push_back(e.path().stem().string());
    std::sort(channels.begin(), channels.end());
  }
  Checker checker(root);
  for (const std::string& name : channels) checker.channel(name);
  CheckReport report = checker.take();
  if (report.channels == 0) report.problems.push_back("no channel in " + (root / "channels").string());
  return report;
}

}  // namespace qm
