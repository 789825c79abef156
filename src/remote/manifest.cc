#include "remote/manifest.h"

#include <algorithm>
#include <array>

#include "base/index_table.h"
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
    if (auto c = f.find("c"); c != f.end() && c->is_string())
      e.chunks = parse_digest(c->get_ref<const std::string&>());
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
  for (const auto& f : m.files) {
    Json entry{{"p", f.path}, {"s", f.size}, {"h", f.digest.hex()}};
    if (f.chunks) entry["c"] = f.chunks->hex();
    files.push_back(std::move(entry));
  }
  return Json{{"version", m.version}, {"exe", m.exe}, {"files", std::move(files)}};
}

namespace {

bool equal_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// Windows opens ".QUILLMARSH" as the state folder, and may know it by its
// short name as well ("QUILLM~1", or a hashed "QU3F1A~1"): a first name of
// that shape could be either folder.
bool is_state_folder(std::string_view first_name) {
  std::string folded;
  std::string_view name = first_name;
  // Only a name with other letters than ASCII ones needs folding (\u0131 is i).
  if (std::any_of(name.begin(), name.end(), [](char c) { return (c & 0x80) != 0; })) {
    folded = fold_case(first_name);
    name = folded;
  }
  if (equal_letters(name, kStateDir) || equal_letters(name, kLegacyStateDir)) return true;
  std::string_view stem = name.substr(0, name.find('.'));
  size_t digits = stem.find_last_not_of("0123456789");
  return digits != std::string_view::npos && digits + 1 < stem.size() && stem[digits] == '~';
}

// Controls and <>:"|?*\ : a manifest's 100,000 paths pass through this table.
constexpr std::array<bool, 256> kForbidden = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (unsigned char c : std::string_view("<>:\"|?*\\")) t[c] = true;
  return t;
}();

bool forbidden_on_windows(unsigned char c) { return kForbidden[c]; }

// A device: CON, PRN, AUX, NUL, COM0-9, LPT0-9 (the digits ¹ ² ³ too), CONIN$
// and CONOUT$, alone or before spaces, a dot and anything.
bool is_device_name(std::string_view name) {
  if (name.size() < 3) return false;
  switch (name[0] | 0x20) {
    case 'a': case 'c': case 'l': case 'n': case 'p': break;
    default: return false;
  }
  std::string_view stem = name.substr(0, name.find('.'));
  size_t end = stem.find_last_not_of(' ');
  stem = stem.substr(0, end == std::string_view::npos ? 0 : end + 1);
  if (stem.size() < 3 || stem.size() > 7) return false;
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (equal_letters(stem, device)) return true;
  if (stem.size() < 4) return false;
  std::string_view head = stem.substr(0, 3), digit = stem.substr(3);
  if (!equal_letters(head, "com") && !equal_letters(head, "lpt")) return false;
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

const char* windows_name_fault(std::string_view name) {
  for (char c : name)
    if (forbidden_on_windows(static_cast<unsigned char>(c)))
      return "a character Windows forbids in a name";
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return "a name ending in a dot or a space";
  if (is_device_name(name)) return "a device name on Windows";
  return nullptr;
}

bool is_plain_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  if (is_state_folder(p.substr(0, p.find('/')))) return false;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '/') {
      if (forbidden_on_windows(static_cast<unsigned char>(p[i]))) return false;
      continue;
    }
    std::string_view name = p.substr(start, i - start);
    if (name.empty() || name.back() == '.' || name.back() == ' ' || is_device_name(name))
      return false;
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
  if (auto pair = conflicting_entries(m.files))
    return Error::coded("bad_manifest", {m.files[pair->second].path});
  return Error();
}

std::optional<std::pair<size_t, size_t>> conflicting_entries(const std::vector<FileEntry>& files) {
  // Each entry by its normal spelling, kept only where the path is not
  // already in it, and by that spelling with letter case folded, kept only
  // where folding changes it: a manifest may list 100,000 files.
  std::vector<std::string> respelled(files.size()), folded(files.size());
  std::vector<bool> refused(files.size());
  auto normal = [&](size_t i) {
    return respelled[i].empty() ? std::string_view(files[i].path) : std::string_view(respelled[i]);
  };
  for (size_t i = 0; i < files.size(); ++i) {
    if (!is_plain_path(files[i].path)) {
      auto n = normalized_path(files[i].path);
      refused[i] = !n;
      if (n) respelled[i] = std::move(*n);
    }
    std::string f = fold_case(normal(i));
    if (f != normal(i)) folded[i] = std::move(f);
  }
  IndexTable by_folded(files.size(), [&](size_t i) {
    return folded[i].empty() ? normal(i) : std::string_view(folded[i]);
  });
  for (size_t i = 0; i < files.size(); ++i) {
    if (refused[i]) continue;
    size_t first = by_folded.add(i);
    const FileEntry &a = files[first], &b = files[i];
    if (normal(first) != normal(i) || a.size != b.size || a.digest != b.digest)
      return std::pair{first, i};
  }
  return std::nullopt;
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
  // Windows would open another name than the one written (a NUL cuts it
  // short, a trailing dot is dropped), or a device.
  for (const auto& n : kept)
    if (windows_name_fault(n)) return std::nullopt;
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
