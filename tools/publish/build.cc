#include "publish/build.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/json.h"
#include "base/pack_id.h"
#include "platform/platform.h"
#include "publish/failure.h"
#include "publish/tree.h"

namespace qm {

namespace {

namespace fs = std::filesystem;

struct Source {
  std::string p;  // relative, names joined by "/"
  fs::path file;
};

// A version that can stand in a file name as it is.
bool plain_version(const std::string& v) {
  if (v.empty() || v.size() > 64 || v[0] == '.') return false;
  return std::all_of(v.begin(), v.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_' || c == '+';
  });
}

// Every file below folder, in byte order of its path. A name the launcher
// would read differently (a "\" or ":" in it, bytes that are not UTF-8) is
// refused here rather than published wrong. The launcher's own state folder,
// left there by a test install, is no part of any build: its names go to skipped.
Error list_files(const fs::path& folder, std::vector<Source>& out,
                 std::vector<std::string>& skipped) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return file_error(folder.string(), platform::system_error(ec));
  for (; it != end; it.increment(ec)) {
    if (ec) return platform::system_error(ec);
    const fs::path& file = it->path();
    if (it.depth() == 0 && (file.filename() == kStateDir || file.filename() == kLegacyStateDir)) {
      skipped.push_back(file.filename().string());
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(ec)) continue;
    if (!it->is_regular_file(ec)) return Error::coded(file.string() + " is not a regular file");
    std::string p = file.lexically_relative(folder).generic_string();
    auto normal = normalized_path(p);
    if (!normal || *normal != p || p.find('\\') != std::string::npos)
      return Error::coded("cannot publish the file name " + refused_path(p));
    auto spelled = read_json(write_json(Json(p)));
    if (!spelled.ok() || *spelled != Json(p))
      return Error::coded("cannot publish the file name " + p);
    out.push_back({p, file});
  }
  if (ec) return platform::system_error(ec);
  std::sort(out.begin(), out.end(), [](const Source& a, const Source& b) { return a.p < b.p; });
  return Error();
}

// One line per file: readable, and diffs between builds stay small.
std::string manifest_text(const Manifest& m) {
  Json doc = encode_manifest(m);
  std::string text = "{\"version\": " + write_json(doc["version"]) +
                     ", \"exe\": " + write_json(doc["exe"]) + ", \"files\": [";
  const Json& files = doc["files"];
  for (size_t i = 0; i < files.size(); ++i) text += (i ? ",\n  " : "\n  ") + write_json(files[i]);
  return text + "\n]}\n";
}

Error check_options(const BuildOptions& o, std::string& manifest_path) {
  std::error_code ec;
  if (!fs::is_directory(o.folder, ec)) return Error::coded(o.folder.string() + " is not a folder");
  fs::path folder = fs::weakly_canonical(o.folder, ec);
  fs::path root = fs::weakly_canonical(o.root, ec);
  auto rel = root.lexically_relative(folder);
  if (!rel.empty() && *rel.begin() != "..")
    return Error::coded("the server folder cannot lie inside the build folder");
  if (!o.pack.empty() && !valid_pack_id(o.pack))
    return Error::coded("bad pack id " + o.pack + " (1 to 64 of a-z, 0-9, _ and -)");
  if (o.version.empty()) return Error::coded("a build needs a version");
  if (o.pack.empty() && o.exe.empty()) return Error::coded("the game's build needs --exe");
  if (!o.pack.empty() && !o.exe.empty())
    return Error::coded("a pack has no program: leave out --exe");
  manifest_path = o.manifest;
  if (manifest_path.empty()) {
    if (!plain_version(o.version))
      return Error::coded("the version " + o.version +
                          " cannot name a file: give the manifest path");
    manifest_path = o.pack.empty() ? "manifests/game-" + o.version + ".json"
                                   : "manifests/pack-" + o.pack + "-" + o.version + ".json";
  }
  auto normal = normalized_path(manifest_path);
  if (!normal) return Error::coded("bad manifest path " + manifest_path);
  manifest_path = *normal;
  if (manifest_path.rfind("blobs/", 0) == 0 || manifest_path.rfind("channels/", 0) == 0)
    return Error::coded("a manifest cannot live under blobs/ or channels/");
  return Error();
}

// Every chunk first, then every index: an index never names a chunk not yet
// stored, nor the manifest an index.
Error publish_chunks(const BuildOptions& o, const std::vector<Source>& sources, Manifest& m,
                     BuildResult& result) {
  ChunkWriter writer(o.root, o.chunks);
  std::map<Digest, ChunkIndex> indexes;
  for (size_t i = 0; i < m.files.size(); ++i) {
    const FileEntry& f = m.files[i];
    if (f.size < o.chunks.min_file || indexes.count(f.digest)) continue;
    Result<ChunkIndex> index = writer.chunk_file(sources[i].file, f.digest);
    if (!index.ok()) return index.error();
    indexes.emplace(f.digest, index.take());
  }
  std::map<Digest, Digest> index_of;
  for (const auto& [content, index] : indexes) {
    Result<Digest> d = writer.write_index(index);
    if (!d.ok()) return d.error();
    index_of.emplace(content, *d);
  }
  for (FileEntry& f : m.files)
    if (auto it = index_of.find(f.digest); it != index_of.end()) f.chunks = it->second;
  result.chunks = writer.tally();
  return Error();
}

}  // namespace

Result<BuildResult> publish_build(const BuildOptions& o) {
  BuildResult result;
  if (Error e = check_options(o, result.manifest_path); !e.ok()) return e;

  std::vector<Source> sources;
  if (Error e = list_files(o.folder, sources, result.skipped); !e.ok()) return e;

  Manifest& m = result.manifest;
  m.version = o.version;
  if (!o.exe.empty()) {
    auto exe = normalized_path(o.exe);
    bool listed = exe && std::any_of(sources.begin(), sources.end(),
                                     [&](const Source& s) { return s.p == *exe; });
    if (!listed) return Error::coded("the program " + o.exe + " is not a file of the build");
    m.exe = *exe;
  }

  // One copy per distinct content; a content the server holds already is left alone.
  std::map<std::string, const Source*> first_of;
  for (const Source& s : sources) {
    Result<Hashed> h = hash_file(s.file);
    if (!h.ok()) return file_error(s.file.string(), h.error());
    m.files.push_back({s.p, h->size, *parse_digest(h->digest)});
    first_of.emplace(h->digest, &s);
  }
  if (o.chunks.enabled) {
    if (Error e = publish_chunks(o, sources, m, result); !e.ok()) return e;
  }
  for (const FileEntry& f : m.files) {
    std::string digest = f.digest.hex();
    auto it = first_of.find(digest);
    if (it == first_of.end()) continue;
    const Source* s = it->second;
    first_of.erase(it);
    fs::path target = blob_path(o.root, digest);
    if (holds_blob(target, digest)) continue;
    if (Error e = copy_verified(s->file, target, digest); !e.ok()) return e;
    ++result.new_blobs;
    result.new_bytes += f.size;
  }

  // Two files of one folder differ in their spelling; where they are one file
  // is letter case, which Windows ignores.
  if (auto twins = conflicting_entries(m.files))
    return Error::coded("cannot publish both " + m.files[twins->first].path + " and " +
                        m.files[twins->second].path + ": Windows takes them for one file");

  // What we write must read back, through the launcher's own decoder, as what we meant.
  if (Error e = validate_manifest(m); !e.ok())
    return Error::coded("the build does not make a valid manifest: " + e.text());
  std::string text = manifest_text(m);
  auto back = parse_manifest(text);
  bool same = back && back->version == m.version && back->exe == m.exe &&
              back->files.size() == m.files.size();
  for (size_t i = 0; same && i < m.files.size(); ++i) {
    const FileEntry &a = back->files[i], &b = m.files[i];
    same = a.path == b.path && a.size == b.size && a.digest == b.digest && a.chunks == b.chunks;
  }
  if (!same) return Error::coded("the manifest does not read back as written");

  fs::path target = o.root / result.manifest_path;
  Result<std::string> existing = read_text(target);
  if (existing.ok() && *existing != text && !o.replace)
    return Error::coded(result.manifest_path + " is already published with other content");
  if (Error e = write_file_atomic(target, text); !e.ok()) return file_error(target.string(), e);
  return result;
}

}  // namespace qm
