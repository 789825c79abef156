#include "remote/manifest.h"

#include "base/utf8.h"

namespace qm {

std::optional<Manifest> decode_manifest(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  Manifest m;
  bool has_version = false;
  if (!get_string(doc, "version", m.version, &has_version) || !has_version) return std::nullopt;
  if (!get_string(doc, "exe", m.exe)) return std::nullopt;
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return std::nullopt;
  m.files.reserve(files->size());
  for (const Json& f : *files) {
    if (!f.is_object()) return std::nullopt;
    FileEntry e;
    std::string h;
    bool has_p = false, has_s = false, has_h = false;
    if (!get_string(f, "p", e.path, &has_p) || !get_u64(f, "s", e.size, &has_s) ||
        !get_string(f, "h", h, &has_h) || !has_p || !has_s || !has_h)
      return std::nullopt;
    if (auto d = parse_digest(h)) e.digest = *d;
    else if (!m.bad_digest) m.bad_digest = m.files.size();
    m.files.push_back(std::move(e));
  }
  return m;
}

std::optional<Manifest> parse_manifest(std::string_view text) {
  auto doc = read_json(text);
  if (!doc.ok()) return std::nullopt;
  return decode_manifest(*doc);
}

Json encode_manifest(const Manifest& m) {
  Json files = Json::array();
  for (const auto& f : m.files)
    files.push_back(Json{{"p", f.path}, {"s", f.size}, {"h", f.digest.hex()}});
  return Json{{"version", m.version}, {"exe", m.exe}, {"files", std::move(files)}};
}

namespace {

// Only the exact name leads into the state folder: names on Linux keep their
// letter case, so ".QUILLMARSH" is another folder.
bool is_state_folder(std::string_view first_name) {
  return first_name == kStateDir || first_name == kLegacyStateDir;
}

}  // namespace

bool is_plain_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  if (is_state_folder(p.substr(0, p.find('/')))) return false;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') {
      if (p[i] == '\\' || p[i] == ':' || p[i] == '\0') return false;
      continue;
    }
    std::string_view name = p.substr(start, i - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = i + 1;
  }
  return true;
}

Error validate_manifest(const Manifest& m) {
  if (!m.exe.empty() && !safe_relative_path(m.exe)) return Error::coded("bad_manifest", {"exe"});
  for (size_t i = 0; i < m.files.size(); ++i) {
    const FileEntry& f = m.files[i];
    // A plain path is safe as it stands; only the others need splitting.
    if ((!is_plain_path(f.path) && !safe_relative_path(f.path)) || m.bad_digest == i)
      return Error::coded("bad_manifest", {f.path});
  }
  return Error();
}

std::optional<std::vector<std::string>> safe_relative_path(std::string_view t) {
  if (t.empty() || t.find(':') != std::string_view::npos) return std::nullopt;
  if (t[0] == '/' || t[0] == '\\') return std::nullopt;
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && t[i] != '/' && t[i] != '\\') continue;
    if (i > start) names.emplace_back(t.substr(start, i - start));
    start = i + 1;
  }
  if (names.empty() || names.front() == "." || is_state_folder(names.front()))
    return std::nullopt;
  std::vector<std::string> kept;
  for (auto& n : names) {
    if (n == "..") return std::nullopt;
    if (n != ".") kept.push_back(std::move(n));
  }
  // A NUL would cut the name short at the system call, so it names something else.
  for (const auto& n : kept)
    if (n.find('\0') != std::string::npos) return std::nullopt;
  return kept;
}

std::optional<std::string> normalized_path(std::string_view t) {
  auto names = safe_relative_path(t);
  if (!names) return std::nullopt;
  std::string out;
  for (const auto& n : *names) {
    if (!out.empty()) out += '/';
    out += n;
  }
  return out;
}

std::optional<std::filesystem::path> path_inside(const std::filesystem::path& install_dir,
                                                 std::string_view t) {
  auto names = safe_relative_path(t);
  if (!names) return std::nullopt;
  std::filesystem::path p = install_dir;
  for (const auto& n : *names) p /= utf8_path(n);
  return p;
}

}  // namespace qm
