#include "publish/sign.h"

#include <set>

#include "base/clock.h"
#include "platform/file.h"
#include "publish/channel_edit.h"
#include "publish/tree.h"

namespace qm {

namespace {

// The documents a launcher fetches and checks: every channel, every manifest
// a channel names and every manifest under manifests/, as paths below root.
std::variant<std::vector<std::string>, std::string> documents(const fs::path& root) {
  std::set<std::string> paths;
  std::error_code ec;
  for (fs::directory_iterator it(root / "channels", ec), end; !ec && it != end; it.increment(ec)) {
    fs::path p = it->path();
    if (p.extension() != ".json" || !it->is_regular_file()) continue;
    std::string name = p.stem().string();
    if (!valid_channel_name(name)) continue;
    paths.insert("channels/" + name + ".json");
    auto loaded = load_channel(root, name);
    if (auto* e = std::get_if<std::string>(&loaded)) return *e;
    const Channel& c = std::get<Channel>(loaded);
    std::vector<std::string> named;
    if (!c.manifest.empty()) named.push_back(c.manifest);
    for (const Pack& pack : c.packs) named.push_back(pack.manifest);
    for (const std::string& m : named)
      if (auto norm = normalized_path(m)) paths.insert(*norm);
  }
  ec.clear();
  for (fs::recursive_directory_iterator it(root / "manifests", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".json" && it->is_regular_file())
      paths.insert(fs::relative(it->path(), root).generic_string());
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

}  // namespace

std::optional<std::string> make_key(const fs::path& out, std::string* public_line) {
  auto key = SigningKey::generate();
  if (!key) return std::string("no key could be made");
  std::string pem = key->pem();
  platform::File file;
  if (Error e = file.open(out, platform::File::kCreatePrivate); !e.ok())
    return out.string() + ": " + e.text();
  if (Error e = file.write(pem.data(), pem.size()); !e.ok()) return out.string() + ": " + e.text();
  if (Error e = file.close(); !e.ok()) return out.string() + ": " + e.text();
  *public_line = format_public_key(key->public_key());
  return std::nullopt;
}

std::variant<SigningKey, std::string> load_key(const fs::path& file) {
  std::string pem;
  if (auto e = read_text(file, pem)) return file.string() + ": " + *e;
  auto key = SigningKey::from_pem(pem);
  if (!key) return file.string() + ": not an Ed25519 private key in PEM";
  return std::move(*key);
}

std::variant<std::vector<PublicKey>, std::string> load_public_keys(const fs::path& file) {
  std::string text;
  if (auto e = read_text(file, text)) return file.string() + ": " + *e;
  auto keys = parse_key_lines(text);
  if (!keys || keys->empty()) return file.string() + ": expected lines \"ed25519 BASE64\"";
  return std::move(*keys);
}

std::optional<std::string> sign_document(const fs::path& root, const std::string& path,
                                         const SignOptions& options) {
  std::string document;
  if (auto e = read_text(root / path, document)) return path + ": " + *e;
  Signature s;
  s.path = path;
  s.issued = seconds_now();
  if (options.expires_days) s.expires = s.issued + *options.expires_days * 86400;
  if (!options.key->sign(s, document)) return path + ": signing failed";
  if (auto e = write_file_atomic(root / (path + ".sig"), encode_signature(s)))
    return path + ".sig: " + *e;
  return std::nullopt;
}

std::variant<size_t, std::string> sign_tree(const fs::path& root, const SignOptions& options) {
  auto found = documents(root);
  if (auto* e = std::get_if<std::string>(&found)) return *e;
  const auto& paths = std::get<std::vector<std::string>>(found);
  for (const std::string& p : paths)
    if (auto e = sign_document(root, p, options)) return *e;
  return paths.size();
}

std::vector<std::string> check_signatures(const fs::path& root, const std::vector<PublicKey>& keys,
                                          size_t* checked) {
  std::vector<std::string> problems;
  auto found = documents(root);
  if (auto* e = std::get_if<std::string>(&found)) return {*e};
  uint64_t now = seconds_now();
  for (const std::string& p : std::get<std::vector<std::string>>(found)) {
    std::string document, signature;
    if (auto e = read_text(root / p, document)) {
      problems.push_back(p + ": " + *e);
      continue;
    }
    bool has_signature = !read_text(root / (p + ".sig"), signature);
    auto fault = signature_fault(document,
                                 has_signature ? std::optional<std::string_view>(signature)
                                               : std::nullopt,
                                 p, keys, now);
    if (!fault.ok()) problems.push_back(p + ": " + fault.code());
    ++*checked;
  }
  return problems;
}

}  // namespace qm
