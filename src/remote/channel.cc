#include "remote/channel.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "base/json_events.h"
#include "base/sorted_json.h"

#include "base/pack_id.h"
#include "remote/get_json.h"
#include "remote/trust.h"
#include "remote/urls.h"

namespace qm {

namespace {

// Where the reader stands: the record or list whose members or elements come next.
enum class In { kNone, kTop, kNotes, kNote, kItems, kTranslations, kLauncher, kLinks, kPacks, kPack, kName, kDescription,
                kMirrors, kPassing };

// Reads the document event by event straight into a Channel: no document
// tree, so a hostile channel costs about what its text does. A note's
// translations go to SortedJson and are kept as text.
class ChannelReader : public EventReader {
 public:
  ChannelReader() { allow_repeats_in_ignored(); }
  Channel channel;
  bool complete() const { return done_; }

 private:
  bool on_key(std::string& k) override {
    switch (at()) {
      case In::kTop:
        return record_key(top_seen_, k, {"version", "manifest", "manifest_sha256", "size", "notes",
                                         "launcher", "message", "links", "packs", "mirrors"});
      case In::kNote: return record_key(seen_, k, {"version", "date", "title", "items", "i18n"});
      case In::kLauncher: return record_key(seen_, k, {"version", "url", "sha256"});
      case In::kPack:
        return record_key(seen_, k, {"id", "version", "manifest", "manifest_sha256", "size", "name",
                                     "description", "default"});
      case In::kTranslations: translations_.key(k); return true;
      case In::kPassing: return true;
      case In::kLinks:
      case In::kName:
      case In::kDescription: key_ = std::move(k); return true;  // a repeat: the last wins
      default: return false;
    }
  }

  bool on_string(std::string& v) override {
    if (at() == In::kMirrors) return mirror(v);
    if (passing()) return true;
    switch (at()) {
      case In::kTop:
        if (key_ == "version") return set(channel.version, v);
        if (key_ == "manifest") return set(channel.manifest, v);
        if (key_ == "manifest_sha256") return set(channel.manifest_sha256, v);
        if (key_ == "message") return set(channel.message, v);
        return false;
      case In::kNote:
        if (key_ == "version") return set(note_.version, v);
        if (key_ == "date") return set(note_.date, v);
        if (key_ == "title") return set(note_.title, v);
        return false;
      case In::kItems: note_.items.emplace_back(v); return true;
      case In::kLauncher:
        if (key_ == "version") return set(launcher_.version, v);
        if (key_ == "url") return set(launcher_.url, v);
        if (key_ == "sha256") return set(launcher_.sha256, v);
        return false;
      case In::kPack:
        if (key_ == "id") return set(pack_.id, v);
        if (key_ == "version") return set(pack_.version, v);
        if (key_ == "manifest") return set(pack_.manifest, v);
        if (key_ == "manifest_sha256") return set(pack_.manifest_sha256, v);
        return false;
      case In::kLinks: return set(channel.links[key_], v);
      case In::kName: return set(pack_.name[key_], v);
      case In::kDescription: return set(pack_.description[key_], v);
      case In::kTranslations: return translation(Json(std::move(v)));
      default: return false;
    }
  }

  bool on_unsigned(uint64_t v) override {
    if (passing()) return true;
    if (at() == In::kTranslations) return translation(Json(v));
    if (key_ != "size") return false;
    if (at() == In::kTop) return set(channel.size, v);
    if (at() == In::kPack) return set(pack_.size, v);
    return false;
  }
  bool on_bool(bool v) override {
    if (passing()) return true;
    if (at() == In::kTranslations) return translation(Json(v));
    return at() == In::kPack && key_ == "default" && set(pack_.is_default, v);
  }
  // Null stands for absence only where the document allows it.
  bool on_null() override {
    if (passing()) return true;
    if (at() == In::kTranslations) return translation(Json(nullptr));
    return at() == In::kTop && (key_ == "launcher" || key_ == "message");
  }
  bool on_integer(int64_t v) override {
    return passing() || (at() == In::kTranslations && translation(Json(v)));
  }
  bool on_float(double, const std::string& text) override {
    if (passing()) return true;
    if (at() != In::kTranslations) return false;
    translations_.number(text);
    return true;
  }
  bool on_other(bool) override { return passing(); }

  bool on_start(bool object) override {
    In next;
    if (in_.empty()) {
      next = In::kTop;
    } else if (passing()) {
      // A mirror list that is not one, or an entry that is no text: it passes
      // by, and the rest of the channel serves.
      in_.push_back(!object && at() == In::kTop ? In::kMirrors : In::kPassing);
      return true;
    } else {
      switch (at()) {
        case In::kTop:
          next = key_ == "notes"      ? In::kNotes
                 : key_ == "launcher" ? In::kLauncher
                 : key_ == "links"    ? In::kLinks
                 : key_ == "packs"    ? In::kPacks
                                      : In::kTop;  // no such member
          if (next == In::kTop) return false;
          break;
        case In::kNotes: next = In::kNote; break;
        case In::kPacks: next = In::kPack; break;
        case In::kNote:
          if (key_ == "items") next = In::kItems;
          else if (key_ == "i18n") next = In::kTranslations;
          else return false;
          break;
        case In::kPack:
          if (key_ == "name") next = In::kName;
          else if (key_ == "description") next = In::kDescription;
          else return false;
          break;
        case In::kTranslations:
          translations_.start(object);
          ++translation_depth_;
          return true;
        default: return false;
      }
    }
    bool lists = next == In::kNotes || next == In::kPacks || next == In::kItems;
    if (object == lists) return false;
    if (next == In::kNote) note_ = Note{};
    if (next == In::kPack) pack_ = Pack{};
    if (next == In::kLauncher) launcher_ = LauncherInfo{};
    if (next == In::kNote || next == In::kPack || next == In::kLauncher) seen_.clear();
    if (next == In::kTranslations) translations_.start(true);
    in_.push_back(next);
    return true;
  }

  bool on_end(bool) override {
    switch (at()) {
      case In::kTranslations:
        translations_.end();
        if (translation_depth_ > 0) {
          --translation_depth_;
          return true;
        }
        note_.i18n = translations_.take();
        if (note_.i18n == "{}") note_.i18n.clear();
        translations_ = SortedJson{};
        break;
      case In::kNote:
        if (!seen_.contains("version")) return false;
        channel.notes.push_back(std::move(note_));
        break;
      case In::kPack:
        if (!seen_.contains("id") || !seen_.contains("version") || !seen_.contains("manifest"))
          return false;
        channel.packs.push_back(std::move(pack_));
        break;
      case In::kLauncher:
        if (!seen_.contains("version") || !seen_.contains("url") || !seen_.contains("sha256"))
          return false;
        channel.launcher = std::move(launcher_);
        break;
      case In::kTop: done_ = true; break;
      default: break;
    }
    in_.pop_back();
    // Back in a record, the member just read is over.
    key_.clear();
    return true;
  }

  In at() const { return in_.empty() ? In::kNone : in_.back(); }

  // Whether the value at hand belongs to the mirrors without being a mirror.
  bool passing() const {
    return at() == In::kPassing || at() == In::kMirrors || (at() == In::kTop && key_ == "mirrors");
  }

  // Only the list's first entries are looked at, so a long list costs nothing.
  bool mirror(const std::string& text) {
    if (++mirror_entries_ > kMaxMirrorEntries || channel.mirrors.size() == kMaxMirrors) return true;
    std::optional<std::string> address = mirror_address(text);
    if (address && std::find(channel.mirrors.begin(), channel.mirrors.end(), *address) ==
                       channel.mirrors.end())
      channel.mirrors.push_back(std::move(*address));
    return true;
  }

  // A member of a record: a known one becomes current, any other passes by;
  // no key may come twice, known or not.
  bool record_key(std::unordered_set<std::string>& seen, std::string& k,
                  std::initializer_list<std::string_view> known) {
    bool is_known = std::find(known.begin(), known.end(), k) != known.end();
    if (!seen.insert(k).second) return false;
    if (is_known) key_ = std::move(k);
    else ignore_next();
    return true;
  }

  // Texts are copied, not moved: each then gets a block of its own size
  // instead of the parser's grown buffer.
  template <typename T, typename V>
  static bool set(T& field, const V& v) {
    field = v;
    return true;
  }

  bool translation(Json v) {
    translations_.scalar(v);
    return true;
  }

  std::vector<In> in_;  // bounded by the reader's depth bound, like everything open
  std::string key_;     // the current member's key, or the map key a text goes to
  std::unordered_set<std::string> top_seen_;
  std::unordered_set<std::string> seen_;  // of the note, pack or launcher being read
  Note note_;
  Pack pack_;
  LauncherInfo launcher_;
  SortedJson translations_;
  size_t translation_depth_ = 0;  // containers open inside the note's i18n object
  static constexpr size_t kMaxMirrorEntries = 4 * kMaxMirrors;
  size_t mirror_entries_ = 0;
  bool done_ = false;
};

// Text as JSON. Most texts need no escape and are copied as they are; a
// text of ours may also hold bytes that are not UTF-8, which the writer replaces.
void quote(std::string& out, std::string_view s) {
  bool plain = std::all_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    out += write_json(Json(s));
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

void write_text_map(std::string& out, const std::map<std::string, std::string>& m) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : m) {
    if (!first) out += ',';
    first = false;
    quote(out, k);
    out += ':';
    quote(out, v);
  }
  out += '}';
}

// `,"key":` before a member that is not the first; the keys are our own.
void member(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  out += '"';
  out += key;
  out += "\":";
}

void text_member(std::string& out, std::string_view key, std::string_view value) {
  member(out, key);
  quote(out, value);
}

template <typename T, typename Write>
void write_list(std::string& out, const std::vector<T>& list, Write write) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    write(list[i]);
  }
  out += ']';
}

void write_note(std::string& out, const Note& n) {
  out += '{';
  text_member(out, "version", n.version);
  text_member(out, "date", n.date);
  text_member(out, "title", n.title);
  member(out, "items");
  write_list(out, n.items, [&](const std::string& item) { quote(out, item); });
  if (!n.i18n.empty()) {
    member(out, "i18n");
    out += n.i18n;
  }
  out += '}';
}

void write_pack(std::string& out, const Pack& p) {
  out += '{';
  text_member(out, "id", p.id);
  text_member(out, "version", p.version);
  text_member(out, "manifest", p.manifest);
  if (p.manifest_sha256) text_member(out, "manifest_sha256", *p.manifest_sha256);
  member(out, "size");
  out += std::to_string(p.size);
  member(out, "name");
  write_text_map(out, p.name);
  member(out, "description");
  write_text_map(out, p.description);
  member(out, "default");
  out += p.is_default ? "true" : "false";
  out += '}';
}

}  // namespace

std::optional<Channel> parse_channel(std::string_view text) {
  ChannelReader reader;
  // Room for as many notes and packs as the text could hold (the shortest
  // take 15 and 37 bytes): the room they do not take is never touched, while
  // a growing list would be held twice over as it moves.
  reader.channel.notes.reserve(text.size() / 15);
  reader.channel.packs.reserve(text.size() / 37);
  if (!reader.parse(text) || !reader.complete()) return std::nullopt;
  return std::move(reader.channel);
}

std::optional<Channel> decode_channel(const Json& doc) { return parse_channel(write_json(doc)); }

std::string write_channel(const Channel& c) {
  std::string out = "{";
  text_member(out, "version", c.version);
  text_member(out, "manifest", c.manifest);
  if (c.manifest_sha256) text_member(out, "manifest_sha256", *c.manifest_sha256);
  member(out, "size");
  out += std::to_string(c.size);
  member(out, "notes");
  write_list(out, c.notes, [&](const Note& n) { write_note(out, n); });
  member(out, "launcher");
  if (c.launcher) {
    out += '{';
    text_member(out, "version", c.launcher->version);
    text_member(out, "url", c.launcher->url);
    text_member(out, "sha256", c.launcher->sha256);
    out += '}';
  } else {
    out += "null";
  }
  member(out, "message");
  if (c.message) quote(out, *c.message);
  else out += "null";
  member(out, "links");
  write_text_map(out, c.links);
  member(out, "packs");
  write_list(out, c.packs, [&](const Pack& p) { write_pack(out, p); });
  if (!c.mirrors.empty()) {
    member(out, "mirrors");
    write_list(out, c.mirrors, [&](const std::string& m) { quote(out, m); });
  }
  out += '}';
  return out;
}

Json encode_channel(const Channel& c) {
  auto doc = read_json(write_channel(c));
  if (!doc.ok()) throw std::logic_error("a written channel reads back");
  return doc.take();
}

Result<Channel> get_channel(HttpClient& client, const std::string& base, const std::string& name,
                            const TrustedKeys& keys, uint64_t* issued) {
  std::string path = "channels/" + name + ".json";
  Result<std::string> text = get_json_text(client, base + "/" + path, kChannelCeiling,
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
