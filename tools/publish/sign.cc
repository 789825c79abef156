/*
 * Makes and loads Ed25519 keys, and writes and checks detached signatures for a server folder's
 * channel and manifest documents. documents() gives sign_tree and check_signatures the same list
 * of relative paths, so what is signed is what is checked. Each signature is written whole to
 * PATH.sig beside its document.
 */
#include "publish/sign.h"

#include <set>

#include "base/clock.h"
#include "platform/file.h"
#include "publish/channel_edit.h"
#include "publish/failure.h"
#include "publish/tree.h"

namespace qm {

namespace {

// The documents a launcher fetches and checks: every channel, every manifest
// a channel names and every manifest under manifests/, as paths below root.
Result<std::vector<std::string>> documents(const fs::path& root) {
  // A set removes duplicates, so a manifest that is both named by a channel and found under
  // manifests/ is listed once, and the result comes out sorted.
  std::set<std::string> paths;
  std::error_code ec;
  // A missing or unreadable channels/ folder sets ec and ends this loop without error, as does an
  // error partway through.
  for (fs::directory_iterator it(root / "channels", ec), end; !ec && it != end; it.increment(ec)) {
    fs::path p = it->path();
    if (p.extension() != ".json" || !it->is_regular_file()) continue;
    std::string name = p.stem().string();
    // Files whose names are not valid channel names are not treated as channels.
    if (!valid_channel_name(name)) continue;
    paths.insert("channels/" + name + ".json");
    Result<Channel> loaded = load_channel(root, name);
    // One channel that fails to load fails the whole list, so nothing is signed or checked.
    if (!loaded.ok()) return loaded.error();
    const Channel& c = *loaded;
    std::vector<std::string> named;
    if (!c.manifest.empty()) named.push_back(c.manifest);
    for (const Pack& pack : c.packs) named.push_back(pack.manifest);
    // A named manifest path that normalized_path rejects is left out.
    for (const std::string& m : named)
      if (auto norm = normalized_path(m)) paths.insert(*norm);
  }
  // Cleared so that an error from the channels scan does not stop the manifests scan before it
  // starts.
  ec.clear();
  for (fs::recursive_directory_iterator it(root / "manifests", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() == ".json" && it->is_regular_file())
      paths.insert(fs::relative(it->path(), root).generic_string());
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

}  // namespace

Result<std::string> make_key(const fs::path& out) {
  auto key = SigningKey::generate();
  if (!key) return Error::coded("no key could be made");
  std::string pem = key->pem();
  platform::File file;
  if (Error e = file.open(out, platform::File::kCreatePrivate); !e.ok())
    return file_error(out.string(), e);
  if (Error e = file.write(pem.data(), pem.size()); !e.ok()) return file_error(out.string(), e);
  if (Error e = file.close(); !e.ok()) return file_error(out.string(), e);
  return format_public_key(key->public_key());
}

Result<SigningKey> load_key(const fs::path& file) {
  Result<std::string> pem = read_text(file);
  if (!pem.ok()) return file_error(file.string(), pem.error());
  auto key = SigningKey::from_pem(*pem);
  if (!key) return Error::coded(file.string() + ": not an Ed25519 private key in PEM");
  return std::move(*key);
}

Result<std::vector<PublicKey>> load_public_keys(const fs::path& file) {
  Result<std::string> text = read_text(file);
  if (!text.ok()) return file_error(file.string(), text.error());
  size_t bad_line = 0;
  auto keys = parse_key_lines(*text, &bad_line);
  // A non-zero bad_line adds its number to the message, as "keys.txt:3".
  std::string where = bad_line ? ":" + std::to_string(bad_line) : "";
  // A file that parses to no keys is refused as well.
  if (!keys || keys->empty())
    return Error::coded(file.string() + where + ": expected lines \"ed25519 BASE64\"");
  return std::move(*keys);
}

Error sign_document(const fs::path& root, const std::string& path, const SignOptions& options) {
  Result<std::string> document = read_text(root / path);
  if (!document.ok()) return file_error(path, document.error());
  Signature s;
  s.path = path;
  s.issued = seconds_now();
  // 86400 seconds per day: --expires 30 sets expires to issued + 2592000.
  if (options.expires_days) s.expires = s.issued + *options.expires_days * 86400;
  if (!options.key->sign(s, *document)) return Error::coded(path + ": signing failed");
  if (Error e = write_file_atomic(root / (path + ".sig"), encode_signature(s)); !e.ok())
    return file_error(path + ".sig", e);
  return Error();
}

Result<size_t> sign_tree(const fs::path& root, const SignOptions& options) {
  Result<std::vector<std::string>> paths = documents(root);
  if (!paths.ok()) return paths.error();
  for (const std::string& p : *paths)
    if (Error e = sign_document(root, p, options); !e.ok()) return e;
  return paths->size();
}

std::vector<std::string> check_signatures(const fs::path& root, const std::vector<PublicKey>& keys,
                                          size_t* checked) {
  std::vector<std::string> problems;
  Result<std::vector<std::string>> found = documents(root);
  // A folder whose documents cannot be listed gives one problem line, and checked is left
  // unchanged.
  if (!found.ok()) return {failure_text(found.error())};
  uint64_t now = seconds_now();
  for (const std::string& p : *found) {
    Result<std::string> document = read_text(root / p);
    if (!document.ok()) {
      problems.push_back(failure_text(file_error(p, document.error())));
      continue;
    }
    Result<std::string> signature = read_text(root / (p + ".sig"));
    // A missing or unreadable .sig is passed as nullopt, so signature_fault reports it instead of
    // the document being skipped.
    auto fault = signature_fault(*document,
                                 signature.ok() ? std::optional<std::string_view>(*signature)
                                                : std::nullopt,
                                 p, keys, now);
    if (!fault.ok()) problems.push_back(p + ": " + fault.code());
    // Counts each document that was read, whether or not its signature passed; documents that
    // could not be read are not counted.
    ++*checked;
  }
  return problems;
}

}  // namespace qm
