#include "remote/channel.h"

#include <algorithm>

#include "base/pack_id.h"
#include "remote/get_json.h"
#include "remote/trust.h"

namespace qm {

namespace {

bool is_index(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Orders every object's keys by their bytes, at every depth. The values still
// to visit wait in a list, not on the call stack: the document chooses its depth.
void sort_keys(Json& root) {
  using Members = std::vector<std::pair<const std::string, Json>>;
  std::vector<Json*> pending{&root};
  while (!pending.empty()) {
    Json* v = pending.back();
    pending.pop_back();
    if (v->is_object()) {
      auto& members = static_cast<Members&>(v->get_ref<Json::object_t&>());
      std::vector<size_t> order(members.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&](size_t a, size_t b) { return members[a].first < members[b].first; });
      // Appended directly: operator[] would search the members each time.
      Json out = Json::object();
      auto& sorted = static_cast<Members&>(out.get_ref<Json::object_t&>());
      sorted.reserve(members.size());
      for (size_t i : order) sorted.emplace_back(members[i].first, std::move(members[i].second));
      *v = std::move(out);
    }
    if (v->is_structured())
      for (Json& child : *v) pending.push_back(&child);
  }
}

// An optional member that must be an object of strings when present.
bool get_text_map(const Json& obj, const char* key, std::map<std::string, std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_object()) return false;
  for (const auto& [k, v] : it->items()) {
    if (!v.is_string()) return false;
    out[k] = v.get<std::string>();
  }
  return true;
}

// An optional member that must be text when present.
bool get_optional(const Json& obj, const char* key, std::optional<std::string>& out) {
  bool present = false;
  std::string text;
  if (!get_string(obj, key, text, &present)) return false;
  if (present) out = std::move(text);
  return true;
}

bool get_required(const Json& obj, const char* key, std::string& out) {
  bool present = false;
  return get_string(obj, key, out, &present) && present;
}

std::optional<Note> decode_note(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Note n;
  if (!get_required(j, "version", n.version) || !get_string(j, "date", n.date) ||
      !get_string(j, "title", n.title))
    return std::nullopt;
  if (auto it = j.find("items"); it != j.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const Json& item : *it) {
      if (!item.is_string()) return std::nullopt;
      n.items.push_back(item.get<std::string>());
    }
  }
  if (auto it = j.find("i18n"); it != j.end()) {
    if (!it->is_object()) return std::nullopt;
    n.i18n = *it;
    sort_keys(n.i18n);
  }
  return n;
}

std::optional<Pack> decode_pack(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  Pack p;
  if (!get_required(j, "id", p.id) || !get_required(j, "version", p.version) ||
      !get_required(j, "manifest", p.manifest) ||
      !get_optional(j, "manifest_sha256", p.manifest_sha256) || !get_u64(j, "size", p.size) ||
      !get_text_map(j, "name", p.name) || !get_text_map(j, "description", p.description) ||
      !get_bool(j, "default", p.is_default))
    return std::nullopt;
  return p;
}

std::optional<LauncherInfo> decode_launcher(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  LauncherInfo l;
  if (!get_required(j, "version", l.version) || !get_required(j, "url", l.url) ||
      !get_required(j, "sha256", l.sha256))
    return std::nullopt;
  return l;
}

Json text_map(const std::map<std::string, std::string>& m) {
  Json out = Json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

}  // namespace

bool channel_allows_repeats(const JsonPath& path) {
  // Refused in the records themselves: the document, the launcher, each note
  // and each pack. Everything deeper is a map or a free value.
  if (path.empty()) return false;
  if (path.size() == 1 && path[0] == "launcher") return false;
  if (path.size() == 2 && (path[0] == "notes" || path[0] == "packs") && is_index(path[1]))
    return false;
  return true;
}

std::optional<Channel> decode_channel(const Json& doc) {
  if (!doc.is_object()) return std::nullopt;
  Channel c;
  if (!get_string(doc, "version", c.version) || !get_string(doc, "manifest", c.manifest) ||
      !get_optional(doc, "manifest_sha256", c.manifest_sha256) || !get_u64(doc, "size", c.size) || !get_text_map(doc, "links", c.links))
    return std::nullopt;
  if (auto it = doc.find("notes"); it != doc.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const Json& j : *it) {
      auto n = decode_note(j);
      if (!n) return std::nullopt;
      c.notes.push_back(std::move(*n));
    }
  }
  if (auto it = doc.find("launcher"); it != doc.end() && !it->is_null()) {
    c.launcher = decode_launcher(*it);
    if (!c.launcher) return std::nullopt;
  }
  if (auto it = doc.find("message"); it != doc.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    c.message = it->get<std::string>();
  }
  if (auto it = doc.find("packs"); it != doc.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const Json& j : *it) {
      auto p = decode_pack(j);
      if (!p) return std::nullopt;
      c.packs.push_back(std::move(*p));
    }
  }
  return c;
}

std::optional<Channel> parse_channel(std::string_view text) {
  auto doc = read_json(text, channel_allows_repeats);
  if (!doc.ok()) return std::nullopt;
  return decode_channel(*doc);
}

Json encode_channel(const Channel& c) {
  Json notes = Json::array();
  for (const Note& n : c.notes) {
    Json j = Json::object();
    j["version"] = n.version;
    j["date"] = n.date;
    j["title"] = n.title;
    j["items"] = n.items;
    if (!n.i18n.empty()) {
      Json i18n = n.i18n;
      sort_keys(i18n);
      j["i18n"] = std::move(i18n);
    }
    notes.push_back(std::move(j));
  }
  Json packs = Json::array();
  for (const Pack& p : c.packs) {
    Json j = Json::object();
    j["id"] = p.id;
    j["version"] = p.version;
    j["manifest"] = p.manifest;
    if (p.manifest_sha256) j["manifest_sha256"] = *p.manifest_sha256;
    j["size"] = p.size;
    j["name"] = text_map(p.name);
    j["description"] = text_map(p.description);
    j["default"] = p.is_default;
    packs.push_back(std::move(j));
  }
  Json out = Json::object();
  out["version"] = c.version;
  out["manifest"] = c.manifest;
  if (c.manifest_sha256) out["manifest_sha256"] = *c.manifest_sha256;
  out["size"] = c.size;
  out["notes"] = std::move(notes);
  if (c.launcher) {
    out["launcher"] = Json{{"version", c.launcher->version},
                           {"url", c.launcher->url},
                           {"sha256", c.launcher->sha256}};
  } else {
    out["launcher"] = nullptr;
  }
  out["message"] = c.message ? Json(*c.message) : Json(nullptr);
  out["links"] = text_map(c.links);
  out["packs"] = std::move(packs);
  return out;
}

Result<Channel> get_channel(HttpClient& client, const std::string& base, const std::string& name,
                            const TrustedKeys& keys, uint64_t* issued) {
  std::string path = "channels/" + name + ".json";
  Result<std::string> text = get_json_text(client, base + "/" + path, kDocumentCeiling,
                                           client_config().document_deadline);
  if (!text.ok()) return text.error();
  Result<uint64_t> checked = check_published(client, base, path, *text, keys);
  if (!checked.ok()) return checked.error();
  *issued = *checked;
  std::optional<Channel> channel = parse_channel(*text);
  if (!channel) return bad_body();
  // A pack whose id could not name its files is left out; the rest serves.
  std::erase_if(channel->packs, [](const Pack& p) { return !valid_pack_id(p.id); });
  return std::move(*channel);
}

}  // namespace qm
